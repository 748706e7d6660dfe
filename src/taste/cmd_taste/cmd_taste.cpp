// zelk taste: show, mine, decide, explain, check and record the project's taste.

#include "taste/cmd_taste/cmd_taste.hpp"

#include <fmt/format.h>
#include <git2.h>

#include <cmath>
#include <map>
#include <ostream>

#include "taste/taste_core/let.hpp"
#include "taste/taste_core/taste.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/term.hpp"

namespace zelk::cmd_taste {

namespace {

// Carries out the taste subcommands: run picks the handler for the variant's alternative, and the
// handler opens the repository around the working directory, calls the taste core and prints to
// the streams. Failures of the repository or the core travel back as the error of the Result,
// while outcomes such as an unknown rule id or violations found are ordinary exit numbers.
// Handlers that offer JSON print it in place of the text, never both. A decision on a rule also
// refreshes the block in CLAUDE.md, so the order is to change the rules first and render
// afterwards.
Result<std::filesystem::path> repo_root(const repo::Context& ctx) {
  TASTE_LET(repo, git::open(ctx.cwd, git::Search::upwards));
  const auto work = git::workdir(repo.get());
  // A bare repository has no working tree, and the rules and CLAUDE.md are looked up from its
  // root.
  if (!work) return fail("bare repo");
  return *work;
}

// Fills up with spaces on the right to line up columns. A text already as wide as the column comes
// back whole, never cut.
std::string pad(std::string_view s, std::size_t width) {
  std::string out(s);
  // Padding counts characters, not bytes.
  std::size_t chars = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. "é" is two bytes but adds
  // one, so at width 4 it gets three spaces.
  for (unsigned char c : out) chars += (c & 0xC0) != 0x80;
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

std::string styled_status(taste::RuleStatus s) {
  const std::string name(taste::status_name(s));
  switch (s) {
    case taste::RuleStatus::provisional: return term::bold(term::yellow(name));
    case taste::RuleStatus::active: return term::bold(term::green(name));
    case taste::RuleStatus::candidate: return term::bold(term::cyan(name));
    case taste::RuleStatus::deprecated: return term::bold(term::dim(name));
  }
  // Reached only for a value outside the four named statuses; the name is then returned without
  // styling. Leaving out a default label lets the compiler warn when a new status is not handled.
  return name;
}

std::string header(std::string_view title) { return fmt::format("{} {}", term::bold("🧪"), term::bold(title)); }

// Answers an unknown id with a message on the error stream and exit status 1. It is a value and
// not an error of the Result, so the dispatcher has nothing more to report.
int no_rule(std::string_view id, Streams io) {
  io.err << fmt::format("{} no rule with id {}", term::bold(term::red("✗")), id) << "\n";
  return 1;
}

// Combines two sources: the counts come from the observations and the per-status numbers from the
// stored rules. Either may be empty while the other is not.
Result<int> status(const Status& a, const repo::Context& ctx, Streams io) {
  TASTE_LET(root, repo_root(ctx));
  const auto counts = taste::status_counts(root);
  const auto set = taste::load_rules(root);
  std::map<taste::RuleStatus, std::uint64_t> per;
  // The map's operator[] inserts a zero for a status not seen yet. The same holds for the lookups
  // below, so a status without rules is shown as 0, and the map cannot be const.
  for (const auto& r : set.rules) ++per[r.status];
  if (a.json) {
    Json j = Json::object();
    j["total"] = counts.total;
    Json bt = Json::array();
    for (const auto& [n, c] : counts.by_template) bt.push_back(Json::object({{"template", n}, {"count", c}}));
    j["by_template"] = std::move(bt);
    Json bl = Json::array();
    for (const auto& [n, c] : counts.by_language) bl.push_back(Json::object({{"language", n}, {"count", c}}));
    j["by_language"] = std::move(bl);
    j["last_ts"] = counts.last_ts;
    Json rules = Json::object();
    rules["total"] = set.rules.size();
    rules["active"] = per[taste::RuleStatus::active];
    rules["provisional"] = per[taste::RuleStatus::provisional];
    rules["candidate"] = per[taste::RuleStatus::candidate];
    rules["deprecated"] = per[taste::RuleStatus::deprecated];
    rules["updated_at"] = set.updated_at;
    j["rules"] = std::move(rules);
    // A path may hold bytes that are not UTF-8, which JSON text cannot carry, so it is converted
    // first.
    j["log_path"] = json::utf8_lossy(taste::observations_path(root).string());
    j["rules_path"] = json::utf8_lossy(taste::rules_path(root).string());
    io.out << json::dump_pretty(j) << "\n";
    return 0;
  }
  io.out << "\n" << fmt::format("{} {}", term::bold("🧪"), term::bold("Taste Observations")) << "\n";
  io.out << fmt::format("  {} {}", term::dim("log:"), taste::observations_path(root).string()) << "\n";
  io.out << fmt::format("  {} {}", term::dim("total:"), counts.total) << "\n";
  if (counts.last_ts != 0) io.out << fmt::format("  {} {}", term::dim("last_ts:"), counts.last_ts) << "\n";
  // The text form prints the rule counts only if there are observations; the JSON form above gives
  // them in either case.
  if (counts.total != 0) {
    io.out << "\n" << fmt::format("  {}", term::bold(term::cyan("by template"))) << "\n";
    for (const auto& [n, c] : counts.by_template) io.out << fmt::format("    {} {}", pad(n, 32), c) << "\n";
    io.out << "\n" << fmt::format("  {}", term::bold(term::cyan("by language"))) << "\n";
    for (const auto& [n, c] : counts.by_language) io.out << fmt::format("    {} {}", pad(n, 12), c) << "\n";
    io.out << "\n" << fmt::format("  {}", term::bold(term::cyan("rules"))) << "\n";
    io.out << fmt::format("    active       {}\n", per[taste::RuleStatus::active]);
    io.out << fmt::format("    provisional  {}\n", per[taste::RuleStatus::provisional]);
    io.out << fmt::format("    candidate    {}\n", per[taste::RuleStatus::candidate]);
    io.out << fmt::format("    deprecated   {}\n", per[taste::RuleStatus::deprecated]);
    if (set.updated_at != 0) io.out << fmt::format("    updated_at   {}\n", set.updated_at);
    io.out << "\n";
  } else {
    io.out << "\n" << fmt::format("  {} No observations yet.", term::blue("ℹ️")) << "\n";
    io.out << "  Make a few commits and Zelk will start mining patterns.\n";
  }
  return 0;
}

Result<int> list(const List& a, const repo::Context& ctx, Streams io) {
  TASTE_LET(root, repo_root(ctx));
  const auto set = taste::load_rules(root);
  std::optional<taste::RuleStatus> filter;
  if (a.status) {
    std::string lowered = *a.status;
    // Lowercasing lets "Active" and "active" name the same status. The cast to unsigned char is
    // needed because std::tolower is undefined for negative values other than EOF.
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    filter = taste::parse_status(lowered);
  }
  // The pointers lead into set.rules, which is const and lives to the end of the function, so they
  // stay valid and no rule is copied.
  std::vector<const taste::Rule*> left;
  for (const auto& r : set.rules) {
    if (!filter || r.status == *filter) left.push_back(&r);
  }
  if (a.json) {
    Json arr = Json::array();
    for (const auto* r : left) arr.push_back(taste::rule_to_json(*r));
    io.out << json::dump_pretty(arr) << "\n";
    return 0;
  }
  io.out << "\n" << header("Taste Rules") << "\n";
  if (left.empty()) {
    io.out << fmt::format("  {} No rules match.", term::blue("ℹ️")) << "\n";
    // The hint to mine appears only if there are no rules at all, not if the filter has merely
    // excluded those that exist.
    if (set.rules.empty()) io.out << "  Run `zelk taste mine` to aggregate observations into rules.\n";
    return 0;
  }
  for (const auto* r : left) {
    io.out << "\n"
           << fmt::format("  {} {}  {}  conf {:.2f}  pos {:.1f}  neg {:.1f}  {}",
                          r->user_approved ? term::green("✓") : term::dim("·"), styled_status(r->status),
                          term::dim(fmt::format("{} ({}, {})", r->template_, r->language, r->layer)), r->confidence,
                          r->positive_weight, r->negative_weight, term::dim(r->id))
           << "\n";
    io.out << fmt::format("    {}", r->statement) << "\n";
  }
  io.out << "\n";
  return 0;
}

// Has the observations aggregated into rules and reports the resulting set. The printed counts
// come from the returned set, so rules.json is not read again here. Unlike decide, it does not
// call sync_claude_md_inner itself.
Result<int> mine(const Mine& a, const repo::Context& ctx, Streams io) {
  TASTE_LET(root, repo_root(ctx));
  TASTE_LET(set, taste::aggregate(root, taste::now_seconds(ctx)));
  std::map<taste::RuleStatus, std::uint64_t> per;
  for (const auto& r : set.rules) ++per[r.status];
  if (a.json) {
    Json j = Json::object();
    j["total"] = set.rules.size();
    j["active"] = per[taste::RuleStatus::active];
    j["provisional"] = per[taste::RuleStatus::provisional];
    j["candidate"] = per[taste::RuleStatus::candidate];
    j["deprecated"] = per[taste::RuleStatus::deprecated];
    j["updated_at"] = set.updated_at;
    io.out << json::dump_pretty(j) << "\n";
  } else {
    io.out << fmt::format("{} mined {} rule(s): {} active, {} provisional, {} candidate, {} deprecated",
                          term::bold(term::green("✓")), set.rules.size(), per[taste::RuleStatus::active],
                          per[taste::RuleStatus::provisional], per[taste::RuleStatus::candidate],
                          per[taste::RuleStatus::deprecated])
           << "\n";
  }
  return 0;
}

// Serves approve, reject and off. An unknown id ends the call before CLAUDE.md is touched.
Result<int> decide(const std::string& id, bool approve, const repo::Context& ctx, Streams io) {
  TASTE_LET(root, repo_root(ctx));
  TASTE_LET(found, taste::set_user_decision(root, id, approve));
  if (!found) return no_rule(id, io);
  // The decision has been made by now, so the outcome is reported first and the refresh of
  // CLAUDE.md that follows is best effort: its failure does not change the exit status.
  io.out << fmt::format("{} {} {}", term::bold(term::green("✓")), approve ? "approved" : "rejected", id) << "\n";
  (void)sync_claude_md_inner(root);
  return 0;
}

// Shows one rule with the observations behind it. Observations are not looked up by the rule's id;
// they belong to it if template, language and layer all match.
Result<int> explain(const Explain& a, const repo::Context& ctx, Streams io) {
  TASTE_LET(root, repo_root(ctx));
  const auto set = taste::load_rules(root);
  const taste::Rule* rule = nullptr;
  for (const auto& r : set.rules) {
    if (r.id == a.id) {
      rule = &r;
      break;
    }
  }
  if (!rule) return no_rule(a.id, io);
  Json observations = Json::array();
  // A log that cannot be read, for instance because nothing was observed yet, counts as empty, so
  // the rule is still explained with 0 observations.
  for (const auto& line : fs::read_lines(taste::observations_path(root)).value_or(std::vector<std::string>{})) {
    auto j = json::parse(line);
    // A line that does not parse, such as one cut short, is passed over so that it does not hide
    // the others.
    if (!j || !j->is_object()) continue;
    // True only if the key is present, holds a string and equals the wanted text. The type test
    // must come before get, which throws for another type.
    auto is = [&](const char* key, const std::string& want) {
      auto it = j->find(key);
      return it != j->end() && it->is_string() && it->get<std::string>() == want;
    };
    if (is("rule_template", rule->template_) && is("language", rule->language) && is("layer", rule->layer)) {
      observations.push_back(std::move(*j));
    }
  }
  if (a.json) {
    Json j = Json::object();
    j["rule"] = taste::rule_to_json(*rule);
    j["observations"] = std::move(observations);
    io.out << json::dump_pretty(j) << "\n";
    return 0;
  }
  io.out << "\n" << fmt::format("{} {}", term::bold("🧪"), term::bold(rule->statement)) << "\n";
  io.out << fmt::format("  {} {} ({}, {})  conf {:.2f}", term::dim("id:"), rule->id, rule->language, rule->layer,
                        rule->confidence)
         << "\n";
  io.out << fmt::format("  {} pos {:.1f}, neg {:.1f}", term::dim("weights:"), rule->positive_weight,
                        rule->negative_weight)
         << "\n";
  io.out << fmt::format("  {} {} observation(s)", term::dim("backed by:"), observations.size()) << "\n";
  // At most five commits are listed, each by its first eight characters; a shorter text is printed
  // whole.
  for (std::size_t i = 0; i < rule->examples.size() && i < 5; ++i) {
    io.out << fmt::format("    · commit {}", rule->examples[i].substr(0, 8)) << "\n";
  }
  io.out << "\n";
  return 0;
}

// Gives the rules that apply to one path, in JSON only. The path is passed on as given, so
// language and layer are derived from the same text as the rules.
Result<int> rules_for_file(const Rules& a, const repo::Context& ctx, Streams io) {
  TASTE_LET(root, repo_root(ctx));
  Json rules = Json::array();
  for (const auto& r : taste::rules_for_path(root, a.file)) {
    // Counts the rules already taken, so rules skipped below do not use up the limit. With a limit
    // of 2 and the statuses deprecated, active, provisional, both of the latter are returned; a
    // limit of 0 gives an empty array.
    if (rules.size() >= a.limit) break;
    // A candidate needs the user's approval to be handed out, and a deprecated rule is left out
    // even if approved.
    const bool taken = r.status == taste::RuleStatus::provisional || r.status == taste::RuleStatus::active ||
                       (r.status == taste::RuleStatus::candidate && r.user_approved);
    if (!taken) continue;
    Json o = Json::object();
    o["id"] = r.id;
    o["statement"] = r.statement;
    o["template"] = r.template_;
    o["language"] = r.language;
    o["layer"] = r.layer;
    // JSON has no notation for NaN or infinity, so such a confidence becomes null.
    o["confidence"] = std::isfinite(r.confidence) ? Json(r.confidence) : Json(nullptr);
    o["status"] = std::string(taste::status_name(r.status));
    o["user_approved"] = r.user_approved;
    rules.push_back(std::move(o));
  }
  Json j = Json::object();
  j["file"] = a.file;
  j["language"] = taste::detect_language(a.file);
  j["layer"] = taste::detect_layer(a.file);
  j["rules"] = std::move(rules);
  io.out << json::dump_pretty(j) << "\n";
  return 0;
}

// Turns a revision such as a branch, a tag or a short hash into the full hash. Callers append
// ^{commit}, which makes Git follow an annotated tag to its commit and refuse an object that leads
// to none.
Result<std::string> resolve_hex(git_repository* repo, std::string_view rev) {
  TASTE_LET(id, git::resolve(repo, rev));
  return id.hex();
}

// Checks either the index or one commit; with staged set, ref is not looked at. The exit status is
// 2 with violations and 0 without, in the JSON form as well, so a script can rely on it without
// reading the output.
Result<int> check(const Check& a, const repo::Context& ctx, Streams io) {
  TASTE_LET(repo, git::open(ctx.cwd, git::Search::upwards));
  taste::CheckReport report;
  std::string label;
  if (a.staged) {
    // Git points hooks to a temporary index through GIT_INDEX_FILE during some commits, for
    // example one limited to named paths. Passing it on has the check look at what is really being
    // committed.
    ZELK_TAKE(report, taste::check_staged(repo.get(), a.threshold, ctx.var("GIT_INDEX_FILE")));
    label = "staged";
  } else {
    // The order matters: label receives the full hash here and is then the commit that
    // check_commit examines.
    ZELK_TAKE(label, resolve_hex(repo.get(), a.ref + "^{commit}"));
    ZELK_TAKE(report, taste::check_commit(repo.get(), label, a.threshold));
  }
  if (a.json) {
    io.out << json::dump_pretty(taste::report_to_json(report)) << "\n";
    return report.violations.empty() ? 0 : 2;
  }
  io.out << "\n" << header("Taste Check") << "\n";
  // Twelve characters shorten a hash but leave "staged" whole.
  io.out << fmt::format("  {} {} (threshold {:.2f})", term::dim("ref:"), label.substr(0, 12), a.threshold) << "\n";
  io.out << fmt::format("  {} {} file(s) scanned, {} violation(s), {} conformance(s)", term::dim("→"),
                        report.files_scanned, report.violations.size(), report.conformances.size())
         << "\n";
  if (!report.violations.empty()) {
    io.out << "\n" << fmt::format("  {}", term::bold(term::red("violations"))) << "\n";
    for (const auto& v : report.violations) {
      io.out << fmt::format("    {} {} ({}, {})", term::red("•"), term::bold(v.file_path), term::dim(v.template_),
                            term::dim(fmt::format("conf {:.2f}", v.confidence)))
             << "\n";
      io.out << fmt::format("      rule: {}", v.rule_statement) << "\n";
      io.out << fmt::format("      issue: {}", term::yellow(v.reason)) << "\n";
    }
    io.out << "\n";
    return 2;
  }
  io.out << "\n" << fmt::format("  {} No taste violations.", term::bold(term::green("✓"))) << "\n";
  return 0;
}

// Records the observations of one commit. The revision is resolved to the full hash first, so
// HEAD, a tag or a short hash of the same commit are all handed on in the same form.
Result<int> observe(const Observe& a, const repo::Context& ctx, Streams io) {
  TASTE_LET(repo, git::open(ctx.cwd, git::Search::upwards));
  TASTE_LET(hex, resolve_hex(repo.get(), a.sha + "^{commit}"));
  TASTE_LET(n, taste::observe_commit(repo.get(), hex, a.agent, a.intent_id, taste::now_seconds(ctx)));
  io.out << fmt::format("{} observed commit {} ({} observation{})", term::bold(term::green("✓")), hex.substr(0, 8), n,
                        n == 1 ? "" : "s")
         << "\n";
  return 0;
}

// Records a negative signal for a file against a commit. It opens the repository itself instead of
// using repo_root, because it needs both the handle and the working tree.
Result<int> signal(const Signal& a, const repo::Context& ctx, Streams io) {
  TASTE_LET(repo, git::open(ctx.cwd, git::Search::upwards));
  const auto work = git::workdir(repo.get());
  if (!work) return fail("bare repo");
  std::string hex;
  // Without a given commit the signal is attached to the current HEAD, and a HEAD that yields no
  // commit is returned as the error.
  if (a.commit_sha) {
    ZELK_TAKE(hex, resolve_hex(repo.get(), *a.commit_sha + "^{commit}"));
  } else {
    TASTE_LET(head, git::head_commit(repo.get()));
    hex = head.hex();
  }
  TASTE_LET(n,
            taste::record_negative_signal(*work, hex, a.file, a.kind, a.agent, taste::now_seconds(ctx)));
  io.out << fmt::format("{} recorded {} signal for {} ({} observation{})", term::bold(term::green("✓")), a.kind,
                        a.file, n, n == 1 ? "" : "s")
         << "\n";
  return 0;
}

}  // namespace

Result<int> run(const TasteSubcommands& command, const repo::Context& ctx, Streams io) {
  // The chain of tests is resolved at compile time, so each handler is instantiated only for its
  // own type. A new alternative of the variant needs a branch here; without one the lambda would
  // reach its end without returning a value.
  return std::visit(
      [&](const auto& c) -> Result<int> {
        using T = std::decay_t<decltype(c)>;
        // T must be free of const and reference, because c is a const reference and is_same would
        // otherwise match none of the types.
        if constexpr (std::is_same_v<T, Status>) return status(c, ctx, io);
        if constexpr (std::is_same_v<T, List>) return list(c, ctx, io);
        if constexpr (std::is_same_v<T, Mine>) return mine(c, ctx, io);
        if constexpr (std::is_same_v<T, Approve>) return decide(c.id, true, ctx, io);
        if constexpr (std::is_same_v<T, Reject>) return decide(c.id, false, ctx, io);
        // Off has the same effect as Reject: the decision is stored as not approved.
        if constexpr (std::is_same_v<T, Off>) return decide(c.id, false, ctx, io);
        if constexpr (std::is_same_v<T, Explain>) return explain(c, ctx, io);
        if constexpr (std::is_same_v<T, SyncClaudeMd>) {
          // Here the rendering is the purpose of the command, so its error is returned, whereas
          // decide ignores it.
          TASTE_LET(root, repo_root(ctx));
          TASTE_LET(n, sync_claude_md_inner(root));
          io.out << fmt::format("{} CLAUDE.md taste block synced ({} rule(s) injected).",
                                term::bold(term::green("✓")), n)
                 << "\n";
          return 0;
        }
        if constexpr (std::is_same_v<T, Rules>) return rules_for_file(c, ctx, io);
        if constexpr (std::is_same_v<T, Check>) return check(c, ctx, io);
        if constexpr (std::is_same_v<T, Push>) return push(c, ctx, io);
        if constexpr (std::is_same_v<T, Pull>) return pull(c, ctx, io);
        if constexpr (std::is_same_v<T, Observe>) return observe(c, ctx, io);
        if constexpr (std::is_same_v<T, Signal>) return signal(c, ctx, io);
      },
      command);
}

}  // namespace zelk::cmd_taste
