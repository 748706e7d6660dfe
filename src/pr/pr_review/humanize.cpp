// Plain-language findings, the summary and the change explanations.

#include "pr/pr_review/humanize.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <map>

#include <memory>

#include "meta/notes/notes.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::pr {
namespace {

// Turns raw review output into text for readers who do not read code. `humanize_findings` parses
// violation and taste lines by their wording, folds repeats together, adds one entry for the blast
// list and sorts by severity; `build_summary` then counts those findings. Separately,
// `load_notes_intents` and `load_intent_log` produce intent records, and `build_change_intents`
// groups changed symbols by file and attaches to each file the record that fits it best, or else
// the fallback. The functions share no state, but the parsing depends on the exact prefixes,
// quotes and parentheses in the incoming lines.
struct Split {
  std::string message;
  // Absent when the line does not end in a parenthesised location; the message is then the whole
  // line without trailing whitespace.
  std::optional<std::string> file;
  // Set only when the text after the last colon is all digits and fits in 32 bits.
  std::optional<std::uint32_t> line;
};

// Tells a trailing location from an ordinary remark in parentheses: a location has a slash, dot or
// colon and no space. "src/a.cpp:12" passes, "see above" does not, and neither does a path that
// contains a space.
bool is_location(std::string_view inner) {
  return !inner.empty() && inner.find_first_of("/.:") != std::string_view::npos &&
         inner.find(' ') == std::string_view::npos;
}

std::string trim_end_ws(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

Split split_line(std::string_view raw) {
  std::string line = trim_end_ws(raw);
  Split out;
  // The search runs from the end, so parentheses earlier in the message stay part of it.
  auto open = line.rfind(" (");
  if (open != std::string::npos && !line.empty() && line.back() == ')' && open + 2 <= line.size() - 1) {
    std::string inner = line.substr(open + 2, line.size() - 1 - (open + 2));
    if (is_location(inner)) {
      out.message = trim_end_ws(std::string_view(line).substr(0, open));
      // The last colon separates the line number, so a path that itself contains colons keeps
      // them.
      auto colon = inner.rfind(':');
      std::string digits = colon == std::string::npos ? std::string() : inner.substr(colon + 1);
      bool all_digits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
        return c >= '0' && c <= '9';
      });
      if (all_digits) {
        out.file = inner.substr(0, colon);
        std::uint32_t n = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // A number too large for 32 bits fails the conversion; the file is kept and the line stays
        // absent.
        if (ec == std::errc() && p == digits.data() + digits.size()) out.line = n;
      } else {
        // Without a numeric tail the whole text is the file, including any colon in it.
        out.file = inner;
      }
      return out;
    }
  }
  out.message = line;
  return out;
}

// Collects the texts between single quotes from left to right. Callers pick names by position, so
// the order matters; a last quote without a partner is ignored, and '' yields an empty name.
std::vector<std::string> quoted_names(std::string_view message) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (true) {
    auto open = message.find('\'', at);
    if (open == std::string_view::npos) break;
    auto close = message.find('\'', open + 1);
    if (close == std::string_view::npos) break;
    names.emplace_back(message.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  return names;
}

// Lets callers ask for a position the message may not have, so a line with fewer quoted names
// still gives a finding with generic wording.
std::optional<std::string> name_at(const std::vector<std::string>& names, std::size_t i) {
  if (i < names.size()) return names[i];
  return std::nullopt;
}

std::string ticked(const std::optional<std::string>& name, std::string_view otherwise) {
  return name ? fmt::format("`{}`", *name) : std::string(otherwise);
}

// Chooses the finding by the prefix of the message and takes the names by their position in it. A
// changed prefix or a new order of quoted names in the rule checker's text has to be matched here,
// or the line drops to the generic case or names the wrong symbol.
HumanFinding violation_finding(std::string_view raw) {
  Split split = split_line(raw);
  auto names = quoted_names(split.message);
  HumanFinding f;
  f.file = split.file;
  f.line = split.line;
  const std::string& m = split.message;
  if (m.starts_with("Forbidden Call")) {
    // The first quoted name is the caller and the second the callee; only the caller becomes the
    // finding's symbol.
    auto caller = name_at(names, 0);
    std::string callee = name_at(names, 1).value_or("a blocked function");
    f.severity = "critical";
    f.category = "security";
    f.symbol = caller;
    f.title = fmt::format("Unsafe call to `{}`", callee);
    f.detail = fmt::format(
        "{} uses `{}`, which the project's rules forbid — calls like this are a common source of security holes "
        "(for example, building a command or database query out of raw text invites injection attacks).",
        ticked(caller, "This code"), callee);
    f.suggestion = fmt::format("Replace `{}` with a safe, parameterised alternative, or remove the raw call.", callee);
  } else if (m.starts_with("Layer Violation")) {
    // Three names are read in the order layer, function, target, and the function becomes the
    // symbol.
    std::string layer = name_at(names, 0).value_or("one");
    auto node = name_at(names, 1);
    std::string target = name_at(names, 2).value_or("another area");
    f.severity = "warning";
    f.category = "architecture";
    f.symbol = node;
    f.title = "Crosses an architecture boundary";
    f.detail = fmt::format(
        "Code in the {} layer ({}) reaches into `{}`, which that layer is meant to stay away from. Keeping these "
        "areas separated is what keeps the app safe to change later.",
        layer, ticked(node, "a function"), target);
    f.suggestion = fmt::format("Go through the layer that's allowed to talk to `{}` instead of calling it directly.", target);
  } else if (m.starts_with("Protected Node Deleted")) {
    auto node = name_at(names, 0);
    f.severity = "critical";
    f.category = "security";
    f.symbol = node;
    f.title = fmt::format("Sensitive code was removed{}", node ? fmt::format(": `{}`", *node) : std::string());
    f.detail = fmt::format(
        "{} was marked protected because it handles something security-sensitive, and it has been removed. Make "
        "sure nothing relied on it.",
        ticked(node, "A protected block"));
    f.suggestion = "Confirm this removal is intentional and nothing depended on it.";
  } else if (m.starts_with("Protected Node Modified")) {
    auto node = name_at(names, 0);
    f.severity = "warning";
    f.category = "security";
    f.symbol = node;
    f.title = fmt::format("Sensitive code was changed{}", node ? fmt::format(": `{}`", *node) : std::string());
    f.detail = fmt::format(
        "{} is marked protected because it handles something security-sensitive (like sign-in or password "
        "hashing). The change may be perfectly fine — it just deserves a careful second look.",
        ticked(node, "This block"));
    f.suggestion = "Double-check the change keeps the original safety guarantees.";
  } else {
    // An unrecognised line is not dropped: its full message becomes the detail, at warning level.
    f.severity = "warning";
    f.category = "architecture";
    f.symbol = name_at(names, 0);
    f.title = "Policy check flagged this change";
    f.detail = m;
  }
  return f;
}

std::string trim_ws(std::string_view s) { return std::string(text::trim(s)); }

}  // namespace

// Optional members are left out when absent instead of being written as null, so a reader of the
// document must test for their presence. `count` is written even when it is 1.
Json HumanFinding::to_json() const {
  Json o = Json::object();
  o["severity"] = severity;
  o["category"] = category;
  o["title"] = title;
  o["detail"] = detail;
  if (file) o["file"] = *file;
  if (line) o["line"] = *line;
  if (symbol) o["symbol"] = *symbol;
  o["count"] = count;
  if (suggestion) o["suggestion"] = *suggestion;
  return o;
}

// `symbols` is written even when it is empty, while `why`, `when` and `who` appear only when an
// intent supplied them.
Json ChangeIntent::to_json() const {
  Json o = Json::object();
  o["file"] = file;
  o["what"] = what;
  Json list = Json::array();
  for (const auto& s : symbols) list.push_back(s.to_json());
  o["symbols"] = std::move(list);
  if (why) o["why"] = *why;
  if (when) o["when"] = *when;
  if (who) o["who"] = *who;
  return o;
}

// A lower rank sorts first. Any text outside the four known severities gets 4 and ends up last.
int severity_rank(std::string_view severity) {
  if (severity == "critical") return 0;
  if (severity == "warning") return 1;
  if (severity == "advisory") return 2;
  if (severity == "info") return 3;
  return 4;
}

std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  auto first = text::utf8_at(text, 0);
  // A length of 0 means no character could be decoded there; one byte is taken so that the rest of
  // the text is still passed through unchanged.
  std::size_t len = first.length == 0 ? 1 : first.length;
  std::string head(text.substr(0, len));
  // Letters outside ASCII keep their case: the platform has no upper-case mapping.
  if (len == 1 && head[0] >= 'a' && head[0] <= 'z') head[0] = static_cast<char>(head[0] - 'a' + 'A');
  return head + std::string(text.substr(len));
}

// Builds findings in the order violations, tastes, blast and sorts them at the end. Three empty
// inputs give an empty list.
std::vector<HumanFinding> humanize_findings(const std::vector<std::string>& violations,
                                            const std::vector<std::string>& tastes,
                                            const std::vector<std::string>& blast) {
  std::vector<HumanFinding> out;
  for (const auto& line : violations) {
    HumanFinding f = violation_finding(line);
    // Violations with the same category, title, symbol, file and line become one finding whose
    // count grows, so two identical lines give one entry with count 2. The first one keeps its
    // place in the list.
    auto same = std::find_if(out.begin(), out.end(), [&](const HumanFinding& g) {
      return g.category == f.category && g.title == f.title && g.symbol == f.symbol && g.file == f.file &&
             g.line == f.line;
    });
    if (same != out.end()) same->count += f.count;
    else out.push_back(std::move(f));
  }
  // The taste lines that share a rule: the first non-empty message and how many lines there were.
  struct Group {
    std::string message;
    std::uint64_t count = 0;
  };
  // An ordered map, so the style findings come out sorted by rule name whatever the order of the
  // taste lines.
  std::map<std::string, Group> groups;
  for (const auto& line : tastes) {
    std::string_view l = line;
    // "src/a.ts: use early return (rule: early-return, confidence 0.90)" gives the message "use
    // early return" and the rule "early-return". The file is dropped, because one finding stands
    // for every place that breaks the rule.
    auto colon = l.find(": ");
    std::string_view message = colon == std::string_view::npos ? l : l.substr(colon + 2);
    if (auto cut = message.find(" (rule:"); cut != std::string_view::npos) message = message.substr(0, cut);
    std::string rule;
    if (auto at = l.find("(rule:"); at != std::string_view::npos) {
      std::string_view rest = l.substr(at + 6);
      if (auto next = rest.find("(rule:"); next != std::string_view::npos) rest = rest.substr(0, next);
      // The rule name ends at the first comma, which keeps the confidence out of the key;
      // otherwise the same rule with two confidences would form two groups.
      if (auto comma = rest.find(','); comma != std::string_view::npos) rest = rest.substr(0, comma);
      rule = trim_ws(rest);
    }
    // A line without a rule part falls under the empty key, so all such lines are counted
    // together.
    Group& g = groups[rule];
    std::string m = trim_ws(message);
    if (g.message.empty()) g.message = m;
    ++g.count;
  }
  for (const auto& [rule, g] : groups) {
    HumanFinding f;
    f.severity = "advisory";
    f.category = "style";
    f.count = g.count;
    f.title = g.message.empty() ? "Doesn't match the project's usual style" : capitalize_first(g.message);
    f.detail = fmt::format(
        "{} don't follow the project's usual style{}. This is advisory — nothing is broken, it's about staying "
        "consistent with the rest of the code.",
        g.count == 1 ? std::string("1 place") : fmt::format("{} places", g.count),
        rule.empty() ? std::string() : fmt::format(" ({})", rule));
    f.suggestion = "Optional — align with the house style; run `zelk taste check` for the full list.";
    out.push_back(std::move(f));
  }
  // The whole blast list becomes a single finding. At most four names are shown: with six entries
  // the text lists four "and 2 more", while `count` stays 6.
  if (!blast.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < blast.size() && i < 4; ++i) {
      if (i) joined += ", ";
      joined += fmt::format("`{}`", blast[i]);
    }
    std::size_t n = blast.size();
    std::string list = n > 4 ? fmt::format("{} and {} more", joined, n - 4) : joined;
    HumanFinding f;
    f.severity = "info";
    f.category = "impact";
    f.count = n;
    f.title = fmt::format("This change ripples into {} other place{}", n, n == 1 ? "" : "s");
    f.detail = fmt::format(
        "Editing these functions affects {} other part{} of the code that call or depend on them ({}). That's "
        "usually fine — it's just worth a glance to be sure nothing downstream breaks.",
        n, n == 1 ? "" : "s", list);
    out.push_back(std::move(f));
  }
  // The stable sort keeps the order of insertion within one severity, so violations stay in input
  // order and style findings stay sorted by rule.
  std::stable_sort(out.begin(), out.end(), [](const HumanFinding& a, const HumanFinding& b) {
    return severity_rank(a.severity) < severity_rank(b.severity);
  });
  return out;
}

// The verdict follows `risk_label` alone and the list of issues follows the findings alone, so the
// two sentences are independent of each other.
std::string build_summary(std::uint64_t files, std::uint64_t blocks, std::string_view risk_label,
                          const std::vector<HumanFinding>& findings) {
  std::string files_part = files == 1 ? std::string("1 file") : fmt::format("{} files", files);
  std::string blocks_part = blocks == 1 ? std::string("1 code block") : fmt::format("{} code blocks", blocks);
  // The labels are compared literally; anything other than "CRITICAL" or "MODERATE" reads as
  // nothing risky.
  std::string verdict = risk_label == "CRITICAL"   ? "Some changes need attention before this is merged."
                        : risk_label == "MODERATE" ? "A few things here are worth a careful look."
                                                   : "Nothing here looks risky.";
  // Counts findings, not their `count` members, so a style finding that covers 12 places adds one
  // suggestion. Findings of severity "info" are not counted, and a review with only an impact
  // finding reads "No issues found."
  std::uint64_t critical = 0, warning = 0, advisory = 0;
  for (const auto& f : findings) {
    if (f.severity == "critical") ++critical;
    else if (f.severity == "warning") ++warning;
    else if (f.severity == "advisory") ++advisory;
  }
  std::vector<std::string> parts;
  if (critical) parts.push_back(fmt::format("{} need{} attention", critical, critical == 1 ? "s" : ""));
  if (warning) parts.push_back(fmt::format("{} to review", warning));
  if (advisory) parts.push_back(fmt::format("{} style suggestion{}", advisory, advisory == 1 ? "" : "s"));
  std::string issues = "No issues found.";
  // Two critical findings and one advisory give "Things to look at: 2 need attention, 1 style
  // suggestion."
  if (!parts.empty()) {
    issues = "Things to look at: ";
    for (std::size_t i = 0; i < parts.size(); ++i) issues += (i ? ", " : "") + parts[i];
    issues += ".";
  }
  return fmt::format("This update changes {} ({} in all). {} {}", files_part, blocks_part, verdict, issues);
}

// Only the intent text is required. An agent id that is not a string, or a time stamp that is not
// an unsigned number, is left absent and the record is still returned.
std::optional<IntentRecord> intent_log_line(std::string_view line) {
  auto root = json::parse_node(line);
  if (!root || root->kind != json::Node::Kind::Object) return std::nullopt;
  const json::Node* intent = root->find("intent");
  if (intent == nullptr || intent->kind != json::Node::Kind::String || text::trim(intent->s).empty()) return std::nullopt;
  IntentRecord r;
  r.text = intent->s;
  if (const auto* who = root->find("agent_id"); who && who->kind == json::Node::Kind::String) r.who = who->s;
  if (const auto* ts = root->find("timestamp"); ts && ts->kind == json::Node::Kind::Unsigned) r.when = ts->u;
  return r;
}

// Walks the commits in `head` but not in `base` and turns each readable line of their intent notes
// into one record. A commit can carry several lines, and therefore several records.
std::vector<IntentRecord> load_notes_intents(git_repository* repo, const git_oid& base, const git_oid& head) {
  std::vector<IntentRecord> out;
  git_revwalk* raw = nullptr;
  if (git_revwalk_new(&raw, repo) != 0) return out;
  // Ownership passes to the smart pointer at once, so the early return below and the normal end
  // both free the walk.
  std::unique_ptr<git_revwalk, void (*)(git_revwalk*)> walk(raw, git_revwalk_free);
  if (git_revwalk_push(walk.get(), &head) != 0 || git_revwalk_hide(walk.get(), &base) != 0) return out;
  git_oid id;
  // The end of the history and an error both stop the loop; records gathered up to then are
  // returned.
  while (git_revwalk_next(&id, walk.get()) == 0) {
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, &id);
    auto body = meta::notes::note_body(repo, meta::notes::kIntentRef, hex);
    if (!body) continue;
    std::size_t at = 0;
    while (at < body->size()) {
      auto nl = body->find('\n', at);
      std::string_view line = std::string_view(*body).substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      // Moves on before the line is parsed, so the `continue` below cannot repeat the same line.
      at = nl == std::string::npos ? body->size() : nl + 1;
      if (line.ends_with('\r')) line.remove_suffix(1);
      auto note = meta::notes::parse_note_line(line);
      if (!note) continue;
      IntentRecord r;
      // A zero time stamp means unknown, so `when` stays absent instead of showing the epoch.
      if (note->ts != 0) r.when = note->ts;
      r.text = note->intent;
      if (!text::trim(note->agent_id).empty()) r.who = note->agent_id;
      // Marks the source; `build_change_intents` reads it to add "via notes" to the author.
      r.from_notes = true;
      out.push_back(std::move(r));
    }
  }
  return out;
}

// Reads the log in file order and skips lines that give no record, so one bad line does not hide
// the others. A file that cannot be read, or that is not valid UTF-8 as a whole, gives no records
// at all.
std::vector<IntentRecord> load_intent_log(const std::filesystem::path& dir) {
  std::vector<IntentRecord> out;
  auto text = fs::read_file(dir / ".zelk" / "intent_log.jsonl");
  if (!text || !json::is_valid_utf8(*text)) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    // Without a newline `nl` is npos and the substring runs to the end, so a last line without a
    // line break is still read.
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto r = intent_log_line(line)) out.push_back(std::move(*r));
  }
  return out;
}

// Turns a parser node kind into a word for readers: "function_definition" becomes "function", and
// "fn_item" loses its suffix and is then mapped from "fn" to "function". A kind with no known
// suffix or mapping is returned as it is.
std::string kind_word(std::string_view kind) {
  std::string k(kind);
  for (std::string_view suffix : {std::string_view("_definition"), std::string_view("_declaration"), std::string_view("_item")}) {
    while (k.size() >= suffix.size() && std::string_view(k).ends_with(suffix)) k.resize(k.size() - suffix.size());
  }
  // Reached for an empty kind, or for one that consisted only of suffixes.
  if (k.empty()) return "block";
  if (k == "fn" || k == "method") return "function";
  if (k == "impl") return "implementation";
  return k;
}

// Counts symbols per action and lists the non-zero counts in a fixed order: two modified and one
// added give "2 blocks changed, 1 added". Any action other than "added", "deleted" or "renamed"
// counts as changed.
std::string describe_changes(const std::vector<ChangedSymbol>& symbols) {
  std::uint64_t changed = 0, added = 0, deleted = 0, renamed = 0;
  for (const auto& s : symbols) {
    if (s.action == "added") ++added;
    else if (s.action == "deleted") ++deleted;
    else if (s.action == "renamed") ++renamed;
    else ++changed;
  }
  std::vector<std::string> parts;
  if (changed) parts.push_back(fmt::format("{} {} changed", changed, changed == 1 ? "block" : "blocks"));
  if (added) parts.push_back(fmt::format("{} added", added));
  if (deleted) parts.push_back(fmt::format("{} removed", deleted));
  if (renamed) parts.push_back(fmt::format("{} renamed", renamed));
  if (parts.empty()) return "updated";
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out;
}

// Shortens an intent to its first sentence or, failing that, to a limited number of characters.
std::string summarize_intent(std::string_view raw) {
  std::string_view t = text::trim(raw);
  auto stop = t.find(". ");
  // Only the first ". " is looked at. At byte 23 or later, everything up to and including the full
  // stop is returned, however long it is; an earlier one, such as after "Fix", is too short to
  // explain anything, and the length rule below applies to the whole text.
  if (stop != std::string_view::npos && stop >= 23) return std::string(text::trim(t.substr(0, stop + 1)));
  // Count characters, not bytes, so the cut never splits one.
  std::size_t chars = 0, at = 0, cut = std::string_view::npos;
  while (at < t.size()) {
    // Remembers the byte offset after 237 characters. A text of up to 240 characters is returned
    // whole, while one of 241 becomes at most 237 plus the ellipsis.
    if (chars == 237) cut = at;
    at = text::utf8_next(t, at);
    ++chars;
  }
  if (chars > 240) return fmt::format("{}…", text::trim_end(t.substr(0, cut)));
  return std::string(t);
}

// Gives one entry per changed file, in the order in which the files first appear in `changes`.
std::vector<ChangeIntent> build_change_intents(
    const std::vector<ChangeRow>& changes, const std::vector<std::pair<std::string, models::AstNode>>& nodes,
    const std::vector<IntentRecord>& records, const std::optional<FallbackIntent>& fallback) {
  // Holds the order of first appearance, which the map below would lose by sorting the paths.
  std::vector<std::string> files;
  std::map<std::string, std::vector<ChangedSymbol>> per_file;
  for (const auto& c : changes) {
    if (!per_file.contains(c.file)) files.push_back(c.file);
    ChangedSymbol s;
    s.name = c.name;
    s.action = c.action;
    // The first node with the same file and name supplies the kind and line. A change without a
    // matching node keeps the defaults of `ChangedSymbol`.
    for (const auto& [file, node] : nodes) {
      if (file == c.file && node.identifier == c.name) {
        s.kind = kind_word(node.kind);
        s.line = node.start_line;
        break;
      }
    }
    per_file[c.file].push_back(std::move(s));
  }
  std::vector<ChangeIntent> out;
  for (const auto& file : files) {
    const auto& symbols = per_file[file];
    ChangeIntent ci;
    ci.file = file;
    ci.what = describe_changes(symbols);
    ci.symbols = symbols;
    std::filesystem::path p(file);
    // With an extension, the directories and the extension go: "src/Auth.cpp" is scored as "auth".
    // Without one, the full path is used in lower case.
    std::string stem = p.has_extension() ? p.stem().string() : file;
    stem = text::to_lower(stem);
    const IntentRecord* best = pr_humanize::best_scored(stem, symbols, records, false);
    // The second pass, with the flag set, runs only when the first found no record, so its matches
    // cannot displace one from the first pass.
    if (best == nullptr) best = pr_humanize::best_scored(stem, symbols, records, true);
    if (best != nullptr) {
      ci.when = best->when;
      ci.why = summarize_intent(best->text);
      if (best->from_notes) {
        // A note without a usable author still shows where it came from: "via notes" alone,
        // instead of a separator with nothing before it.
        bool blank = !best->who || text::trim(*best->who).empty();
        ci.who = blank ? std::string("via notes") : fmt::format("{} · via notes", *best->who);
      } else {
        ci.who = best->who;
      }
    } else if (fallback && !text::trim(fallback->text).empty()) {
      // The fallback is used only when neither pass found a record, and a blank one is ignored,
      // leaving `why`, `when` and `who` absent.
      ci.when = fallback->when;
      ci.why = summarize_intent(fallback->text);
      ci.who = fallback->who;
    }
    out.push_back(std::move(ci));
  }
  return out;
}

}  // namespace zelk::pr
