// The authority report: reading a checkout's guards and rendering them.

#include "identity/authority/authority.hpp"

#include <fmt/format.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <string_view>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk::authority {

namespace stdfs = std::filesystem;

namespace {

// A hook or a settings file is a page of text; anything far larger is not one.
constexpr std::size_t kMaxHookBytes = std::size_t{1} << 20;
constexpr std::size_t kMaxSettingsBytes = std::size_t{4} << 20;

// A repository file as UTF-8 text, or nothing. The checkout is someone
// else's: links under `.zelk` are not followed, only regular files are read
// (a FIFO would block) and the size is capped.
std::optional<std::string> read_text(const stdfs::path& path, std::size_t max_bytes) {
  fs::ReadOptions opts;
  opts.max_bytes = max_bytes;
  auto text = fs::read_file(path, opts);
  // A missing file, a failed read and text that is not UTF-8 all end the same way, so callers
  // cannot tell them apart.
  if (!text || !json::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

bool contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

// Splits at runs of whitespace and yields no empty words. The views point into `text`, which must
// outlive them.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !space(text[i])) ++i;
    // After trailing whitespace `i` is already at the end and equals `start`, so nothing is added:
    // `a  b ` gives `a` and `b`.
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// An unsigned decimal integer with an optional leading "+", the whole word.
std::optional<std::uint64_t> parse_seconds(std::string_view word) {
  // `from_chars` does not accept a leading plus, so it is taken off here.
  if (word.starts_with('+')) word.remove_prefix(1);
  // Catches a bare `+`, a second sign as in `++5`, and a minus.
  if (word.empty() || word.front() < '0' || word.front() > '9') return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
  // The first test catches a number too large for 64 bits, the second a word with a tail, such as
  // `10s`.
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return n;
}

// The hook gives up after a time-out only when it turns the time-out's exit
// status (124) into success; then the first `timeout N` pair names the limit.
std::optional<std::uint64_t> hook_timeout(std::string_view text) {
  if (!contains(text, "124") || !contains(text, "exit 0")) return std::nullopt;
  auto w = words(text);
  // Written as `i + 1 < size` so that an empty list does not wrap around and a final `timeout` has
  // no follower to read. `ends_with` also takes a full path: `/usr/bin/timeout 10` gives 10. When
  // the next word is no number, as in `timeout -k`, the search goes on to a later pair.
  for (std::size_t i = 0; i + 1 < w.size(); ++i)
    if (w[i].ends_with("timeout"))
      if (auto n = parse_seconds(w[i + 1])) return n;
  return std::nullopt;
}

CommitGate read_commit_gate(const stdfs::path& hooks_dir) {
  CommitGate gate;
  // Set before the read, so the report can name the place even when no hook is there.
  gate.path = hooks_dir / "pre-commit";
  auto text = read_text(gate.path, kMaxHookBytes);
  if (!text) return gate;
  // Installed is decided by content, not by the file's existence: a pre-commit hook of another
  // tool, without this text, counts as not installed.
  gate.installed = contains(*text, "capture-context");
  if (contains(*text, "ZELK_SKIP")) gate.skip_env = "ZELK_SKIP";
  gate.timeout_secs = hook_timeout(*text);
  return gate;
}

// Fills `blocks` and `allows` from the settings. The first two cases return with `blocks` empty,
// since nothing is enforced then. Strict mode is looked at first, so when it is off and the hook
// is missing too, only strict mode is given as the reason.
void decide_clauses(const AuthorityInputs& in, bool installed, Authority& out) {
  if (!in.strict) {
    out.allows.push_back(
        {"every check below", "strict mode is off, so Zelk reports these and lets the commit through"});
    return;
  }
  if (!installed) {
    out.allows.push_back(
        {"every check below", "no Zelk pre-commit hook is installed in this repository — run `zelk enable`"});
    return;
  }
  // `lines` joins these into one sentence in this order, which is why they have no capital and no
  // full stop.
  out.blocks = {
      "a function or class disappears with no reason on record",
      "a changed file has no intent explaining it",
      "the commit touches files the intent never declared",
      "the stated intent does not name what actually changed",
      "a security-relevant call is dropped from a function that stayed",
  };
  // Returns before `taste_strict` is looked at, so dev mode wins over it: with both on, house
  // style is still listed as let through.
  if (in.dev_mode) {
    out.allows.push_back({"a hard-coded secret", "dev mode is on, which turns the secret check off"});
    out.allows.push_back({"house-style violations", "dev mode is on, which skips the style check"});
    return;
  }
  // Reached only outside dev mode, so the secret clause appears either here as a block or above as
  // an allowance, never in both lists.
  out.blocks.push_back("a hard-coded secret in the staged code");
  if (in.taste_strict)
    out.blocks.push_back("a change that breaks this project's own house style");
  else
    out.allows.push_back({"house-style violations", "reported but not enforced until `taste_strict` is turned on"});
}

// The agent's PreToolUse hook commands in one settings file: whether one runs
// `zelk validate-tool`, and whether one runs something else. A file that does
// not parse, or has other shapes, contributes nothing.
void read_tool_gate(const stdfs::path& file, Authority& out) {
  auto text = read_text(file, kMaxSettingsBytes);
  if (!text) return;
  auto settings = json::parse(*text);
  if (!settings || !settings->is_object()) return;
  auto hooks = settings->find("hooks");
  if (hooks == settings->end() || !hooks->is_object()) return;
  auto pre = hooks->find("PreToolUse");
  if (pre == hooks->end() || !pre->is_array()) return;
  for (const Json& entry : *pre) {
    // From here on a wrong shape skips just that element, so one odd entry does not hide the valid
    // ones after it.
    if (!entry.is_object()) continue;
    auto list = entry.find("hooks");
    if (list == entry.end() || !list->is_array()) continue;
    for (const Json& hook : *list) {
      if (!hook.is_object()) continue;
      auto command = hook.find("command");
      if (command == hook.end() || !command->is_string()) continue;
      // Both flags can end up true when one command is the validator and another is not.
      if (contains(command->get_ref<const std::string&>(), "zelk validate-tool"))
        out.grants_enforced = true;
      else
        out.other_hook = true;
    }
  }
}

// Changes unit at 90 seconds and at 90 minutes, and the division drops the remainder: 89 stays in
// seconds, 5399 gives 89 minutes and 7300 gives 2 hours.
std::string time_left(std::int64_t secs) {
  if (secs < 90) return fmt::format("{} seconds left", secs);
  if (secs < 5400) return fmt::format("{} minutes left", secs / 60);
  return fmt::format("{} hours left", secs / 3600);
}

// An absent value becomes an explicit null, so the key is present in the report either way.
Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// `lines` and `to_json` both take the list from here, so the sentences and the JSON name the same
// operations.
const std::vector<std::string>& protected_op_labels() {
  static const std::vector<std::string> labels = {"delete", "reset", "force-push"};
  return labels;
}

// Two items give `a, or b` and three give `a, b, or c`; a single item comes back unchanged.
std::string join_clauses(const std::vector<std::string>& items) {
  if (items.empty()) return "";
  if (items.size() == 1) return items.front();
  std::string out;
  // Stops before the last item, which the return adds behind `, or `.
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  return out + ", or " + items.back();
}

Authority read(const AuthorityInputs& in) {
  Authority out;
  out.strict = in.strict;
  out.locked = in.locked;
  // The gate has to be read first, because the clauses depend on whether the hook is installed.
  out.commit_gate = read_commit_gate(in.hooks_dir);
  decide_clauses(in, out.commit_gate.installed, out);
  // Both files feed the same flags, so a validator wired in either one is enough.
  for (const char* name : {"settings.json", "settings.local.json"}) read_tool_gate(in.root / ".claude" / name, out);
  return out;
}

// The other overload leaves `grants` empty; this one adds the caller's list as given, dead grants
// included.
Authority read(const AuthorityInputs& in, std::vector<GrantState> grants) {
  Authority out = read(in);
  out.grants = std::move(grants);
  return out;
}

std::vector<std::string> lines(const Authority& a) {
  std::vector<std::string> out;
  // `locked` matters only while strict mode is on, so the off case is handled before it.
  if (!a.strict)
    out.emplace_back("Strict mode is off — Zelk watches and records, and stops nothing.");
  else if (a.locked)
    out.emplace_back(
        "Strict mode is on and passcode-locked — nothing on this machine, agent included, can turn it off.");
  else
    out.emplace_back(
        "Strict mode is on, but not locked — anything on this machine can turn it off. `zelk config set strict-mode "
        "true` from a terminal locks it behind a passcode.");
  if (!a.commit_gate.installed)
    out.push_back(
        fmt::format("No Zelk pre-commit hook at {} — nothing runs when you commit. `zelk enable` installs it.",
                    json::utf8_lossy(a.commit_gate.path.string())));
  // `blocks` is empty when strict mode is off or the hook is missing, and then this sentence is
  // left out.
  if (!a.blocks.empty()) out.push_back(fmt::format("Stops a commit when: {}.", join_clauses(a.blocks)));
  for (const Allow& allow : a.allows) out.push_back(fmt::format("Lets through: {} — {}.", allow.what, allow.why));
  if (a.commit_gate.skip_env)
    out.push_back(
        fmt::format("Escape hatch: setting {} skips every commit-time check above.", *a.commit_gate.skip_env));
  if (a.commit_gate.timeout_secs)
    out.push_back(fmt::format("Escape hatch: the hook gives up after {}s and lets the commit through.",
                              *a.commit_gate.timeout_secs));
  const std::string ops = join_clauses(protected_op_labels());
  // The validator is asked about first: when it is wired, other hooks beside it change nothing
  // about the need for a grant.
  if (a.grants_enforced)
    out.push_back(fmt::format(
        "Never on an agent's say-so: {}. A human runs `zelk grant issue` at a terminal first — a logged intent "
        "records who meant to do it and authorizes nothing.",
        ops));
  else if (a.other_hook)
    out.push_back(fmt::format(
        "{} are NOT held to a human grant here: another hook checks this agent's tool calls, and the rule that "
        "demands a grant is `zelk validate-tool`, which is not wired. `zelk enable` wires it.",
        ops));
  else
    out.push_back(
        fmt::format("Nothing checks an agent's tool calls here, so {} go straight through. `zelk enable` puts `zelk "
                    "validate-tool` in front of every call — that is what makes those three need a human grant.",
                    ops));
  std::size_t live = 0;
  for (const GrantState& g : a.grants) {
    // Skipped grants get no line of their own but are counted as dead below. With three grants of
    // which one is live, the report has one standing line and then speaks of 2 grant files.
    if (!g.live()) continue;
    ++live;
    out.push_back(fmt::format("Standing grant: {} `{}`, issued by {}, {} — one use, then it is gone.", g.operation,
                              g.target, g.issued_by, time_left(g.expires_in)));
  }
  if (live == 0) out.emplace_back("No grant is standing right now.");
  // `live` counts elements of this same list, so the unsigned subtraction cannot go below zero.
  const std::size_t dead = a.grants.size() - live;
  if (dead > 0)
    out.push_back(fmt::format(
        "{} grant file{} in .zelk/grants/pending no longer authorizes anything (expired or void). `zelk grant list` "
        "says why.",
        dead, dead == 1 ? "" : "s"));
  return out;
}

Json to_json(const Authority& a) {
  Json gate = Json::object();
  gate["installed"] = a.commit_gate.installed;
  // A path is raw bytes and need not be UTF-8, while JSON text must be.
  gate["path"] = json::utf8_lossy(a.commit_gate.path.string());
  gate["skip_env"] = opt_json(a.commit_gate.skip_env);
  // Both arms are wrapped in `Json` because the conditional needs a common type for a number and a
  // null.
  gate["timeout_secs"] = a.commit_gate.timeout_secs ? Json(*a.commit_gate.timeout_secs) : Json(nullptr);
  Json allows = Json::array();
  for (const Allow& allow : a.allows) {
    Json o = Json::object();
    o["what"] = allow.what;
    o["why"] = allow.why;
    allows.push_back(std::move(o));
  }
  Json tool_gate = Json::object();
  tool_gate["grants_enforced"] = a.grants_enforced;
  tool_gate["other_hook"] = a.other_hook;
  Json grants = Json::array();
  // Unlike `lines`, this lists every grant, dead ones too, with `live` and `problem` to tell them
  // apart.
  for (const GrantState& g : a.grants) {
    Json o = Json::object();
    o["id"] = g.id;
    o["operation"] = g.operation;
    o["target"] = g.target;
    o["issued_by"] = g.issued_by;
    o["expires_in"] = g.expires_in;
    o["live"] = g.live();
    o["problem"] = opt_json(g.problem);
    grants.push_back(std::move(o));
  }
  Json out = Json::object();
  out["strict"] = a.strict;
  out["locked"] = a.locked;
  out["commit_gate"] = std::move(gate);
  out["blocks"] = a.blocks;
  out["allows"] = std::move(allows);
  out["tool_gate"] = std::move(tool_gate);
  out["protected_ops"] = protected_op_labels();
  out["grants"] = std::move(grants);
  // The finished sentences go along with the raw fields, so a reader of the JSON can show the same
  // text without building it again.
  out["lines"] = lines(a);
  return out;
}

}  // namespace zelk::authority
