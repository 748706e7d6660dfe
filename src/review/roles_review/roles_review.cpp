// The roles review run.

#include "review/roles_review/roles_review.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "pr/pr_review/engine.hpp"
#include "review/context/context.hpp"
#include "review/reviewer/reviewer.hpp"
#include "review/roles_review/dimensions.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/paint.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"

namespace zelk::review {
namespace {

using findings::Finding;
using findings::Severity;

// The verifier sees at most this many findings in one prompt.
constexpr std::size_t kVerifyCap = 40;

// True for any name git can resolve to an object, so a tag called "main" counts as well. A git
// that cannot be run or does not finish in time gives false, the same as a missing name.
bool branch_exists(const repo::Context& ctx, const std::filesystem::path& root, const std::string& name) {
  proc::Command c;
  c.program = "git";
  c.args = {"rev-parse", "--verify", "--quiet", "--end-of-options", name};
  c.cwd = root;
  if (auto path = ctx.var("PATH")) c.env.emplace_back("PATH", *path);
  c.timeout = std::chrono::seconds(30);
  auto r = proc::run(c);
  return r && r->exit_code == 0;
}

// "path/to/file.py:12" anywhere in the text: the last such anchor.
void anchor_of(std::string_view text, Finding& f) {
  // Walks the colons from right to left. In "a.py:3 and src/b.py:12: bad" the last colon has no
  // digits after it and is passed over; the next one has "12" behind it and "src/b.py" before it,
  // so that becomes the anchor and "a.py:3" is not reached.
  std::size_t at = text.size();
  while (at > 0) {
    auto colon = text.rfind(':', at - 1);
    if (colon == std::string_view::npos) return;
    std::size_t d = colon + 1;
    while (d < text.size() && text[d] >= '0' && text[d] <= '9') ++d;
    std::size_t s = colon;
    auto path_char = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
             c == '_' || c == '-';
    };
    while (s > 0 && path_char(text[s - 1])) --s;
    // An anchor needs at least one digit after the colon and a path with a dot before it, so
    // "12:30" and "localhost:80" are passed over. If no colon fits, the finding is left as it was.
    if (d > colon + 1 && s < colon && text.substr(s, colon - s).find('.') != std::string_view::npos) {
      f.file = std::string(text.substr(s, colon - s));
      // At most nine digits are converted. The largest result, 999999999, fits in 32 bits, so a
      // long run of digits cannot make stoul throw.
      f.line = static_cast<std::uint32_t>(std::stoul(std::string(text.substr(colon + 1, d - colon - 1)).substr(0, 9)));
      f.side = "RIGHT";
      return;
    }
    at = colon;
  }
}

// The anchor is looked for in the whole text, not the shortened title, so one past the first 200
// bytes is still found. No dimension is set, and verify() therefore passes these findings on
// unchecked.
Finding from_engine(Severity s, std::string_view text) {
  Finding f;
  f.source = "zelk";
  f.severity = s;
  f.title = std::string(text.substr(0, 200));
  anchor_of(text, f);
  return f;
}

ReviewerResult run_dimension(const zelk_agents::Registry& agents, const repo::Context& ctx, const std::string& agent,
                             const dimensions::Dimension& d, const std::string& diff, const std::string& background,
                             std::uint64_t timeout) {
  std::string label = fmt::format("{}:{}", agent, d.id);
  auto run = run_agent_prompt(agents, ctx, agent, dimensions::build_prompt(d, diff, background), std::chrono::seconds(timeout));
  // An agent that could not start becomes a skipped result carrying the reason, so one missing
  // binary does not end the review. A run that timed out goes on below, and whatever it printed is
  // still parsed for findings.
  if (!run) return ReviewerResult::skipped(label, run.error().message);
  ReviewerResult r;
  r.source = label;
  r.available = true;
  r.duration_ms = run->duration_ms;
  r.timed_out = run->timed_out;
  r.error = run->error;
  r.findings = findings::parse_json_findings(label, d.id, run->output);
  return r;
}

// Returns the engine's result first, then one result for each dimension of the tier in catalogue
// order, whichever thread ends first. run_roles_review() reads the risk label and score from
// position 0.
std::vector<ReviewerResult> dispatch(const zelk_agents::Registry& agents, const repo::Context& ctx,
                                     const std::filesystem::path& root, const std::vector<std::string>& reviewers,
                                     const std::string& base, std::uint64_t timeout, dimensions::Tier tier) {
  repo::Context here = ctx;
  here.cwd = root;
  // A diff that cannot be captured becomes an empty one, and then the engine's result is the only
  // one returned.
  std::string diff = capture_diff(here, base).value_or(std::string());
  std::vector<ReviewerResult> results;
  results.push_back(run_zelk_reviewer(ctx, root, base));
  if (reviewers.empty() || text::trim(diff).empty()) return results;
  // Gathered once; every reviewer thread reads the same text.
  const std::string background = context::gather(here, diff);
  auto dims = dimensions::for_tier(tier);
  // Sized before the first thread starts and not resized afterwards. Each thread writes just the
  // slot of its own index, so no lock is needed.
  std::vector<std::optional<ReviewerResult>> slots(dims.size());
  std::vector<std::thread> threads;
  threads.reserve(dims.size());
  for (std::size_t i = 0; i < dims.size(); ++i) {
    // Agents take turns over the dimensions, so more agents do not mean more runs. With two agents
    // and the six dimensions of medium, the first gets 0, 2 and 4 and the second 1, 3 and 5.
    // Agents beyond the number of dimensions get nothing to do.
    const std::string& agent = reviewers[i % reviewers.size()];
    try {
      // i and agent are copied because they belong to this turn of the loop. Everything else is
      // captured by reference and must outlive the threads, which the joins below ensure.
      threads.emplace_back([&, i, agent] {
        // An exception that left the thread function would end the whole program through
        // std::terminate, so it is turned into a skipped result.
        try {
          slots[i] = run_dimension(agents, here, agent, *dims[i], diff, background, timeout);
        } catch (...) {
          slots[i] = ReviewerResult::skipped("agent", "reviewer thread panicked");
        }
      });
    } catch (const std::system_error& e) {
      // A thread the system refuses is one reviewer skipped, not the whole run lost.
      slots[i] = ReviewerResult::skipped(fmt::format("{}:{}", agent, dims[i]->id), fmt::format("failed to spawn thread: {}", e.what()));
    }
  }
  // All joins come before the first slot is read. They also have to happen before this function
  // returns, as the threads still use its local variables and destroying a joinable std::thread
  // terminates the program.
  for (auto& t : threads) t.join();
  for (auto& s : slots) results.push_back(s ? std::move(*s) : ReviewerResult::skipped("agent", "reviewer thread panicked"));
  return results;
}

// What verify() hands back. verified_by is set only once verdicts were read and applied, and note
// tells why that did not happen. Both stay empty when there was nothing to check. A finding judged
// "plausible" adds to neither count.
struct Verified {
  std::vector<Finding> findings;
  std::optional<std::string> verified_by;
  std::optional<std::string> note;
  std::uint64_t refuted = 0, confirmed = 0;
};

// The source can be a list joined with ", ", so its items are compared one at a time and in full.
// In "claude:security, zelk" the second item matches, while a source that merely contains the
// word, such as "zelk-x", does not.
bool from_zelk(const Finding& f) {
  std::string_view s = f.source;
  std::size_t at = 0;
  while (true) {
    auto comma = s.find(", ", at);
    if (s.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at) == "zelk") return true;
    if (comma == std::string_view::npos) return false;
    at = comma + 2;
  }
}

Verified verify(const zelk_agents::Registry& agents, const repo::Context& ctx, const std::optional<std::string>& verifier,
                std::vector<Finding> list, const std::string& diff, std::uint64_t timeout) {
  Verified v;
  if (!verifier) {
    v.findings = std::move(list);
    v.note = "no verifier agent configured";
    return v;
  }
  std::vector<Finding> pass, check;
  // Findings that have a dimension and do not come from the engine go to the verifier. The others
  // are kept without being shown to it.
  for (auto& f : list) (f.dimension && !from_zelk(f) ? check : pass).push_back(std::move(f));
  if (check.empty()) {
    v.findings = std::move(pass);
    return v;
  }
  // Sorted before the cap is applied, so the least severe ones are left out. Of 55 findings the
  // verifier sees 0 to 39, and 40 to 54 are kept unverified.
  std::stable_sort(check.begin(), check.end(), [](const Finding& a, const Finding& b) { return a.severity > b.severity; });
  std::size_t shown = std::min(check.size(), kVerifyCap);
  Json listed = Json::array();
  for (std::size_t i = 0; i < shown; ++i) {
    Json one = findings::to_json(check[i]);
    // The index is the position in check, and the verdicts refer back to it, so check must keep
    // its order and size until they have been applied.
    one["index"] = i;
    listed.push_back(std::move(one));
  }
  std::string prompt = fmt::format(
      "You are a skeptical second reviewer. For each finding below decide whether it is a real problem in the diff. "
      "Answer with one JSON object and nothing else: {{\"verdicts\":[{{\"index\":0,\"verdict\":\"confirmed|plausible|refuted\","
      "\"adjusted_severity\":\"critical|high|medium|low|nit\",\"confidence\":0.0-1.0,\"reason\":\"...\"}}]}}\n\n"
      "=== FINDINGS ===\n{}\n=== END FINDINGS ===\n\n=== DIFF ===\n{}\n=== END DIFF ===\n",
      listed.dump(2), diff);
  auto run = run_agent_prompt(agents, ctx, *verifier, prompt, std::chrono::seconds(timeout));
  // Used when the verifier gave nothing usable: a failed check must not lose findings. It moves
  // both lists out, so it may run once and the function has to return right after it.
  auto keep_all = [&] {
    for (auto& f : check) pass.push_back(std::move(f));
    v.findings = std::move(pass);
    findings::sort_severity_then_strength(v.findings);
  };
  if (!run) {
    v.note = fmt::format("verifier skipped: {}", run.error().message);
    keep_all();
    return v;
  }
  std::optional<Json> verdicts;
  for (std::size_t at = run->output.find('{'); at != std::string::npos; at = run->output.find('{', at + 1)) {
    auto end = run->output.rfind('}');
    if (end == std::string::npos || end < at) break;
    for (std::size_t e = end; e > at; e = run->output.rfind('}', e - 1)) {
      auto doc = json::parse(std::string_view(run->output).substr(at, e - at + 1));
      if (doc && doc->is_object() && doc->contains("verdicts") && (*doc)["verdicts"].is_array()) {
        verdicts = std::move(*doc);
        break;
      }
      if (e == 0) break;
    }
    if (verdicts) break;
  }
  if (!verdicts) {
    v.note = "verifier output unparseable — findings kept unverified";
    keep_all();
    return v;
  }
  // Refuted findings are marked first and dropped after the loop, because erasing one at once
  // would shift the indexes of later verdicts.
  std::vector<bool> refuted(check.size(), false);
  for (const auto& verdict : (*verdicts)["verdicts"]) {
    // Malformed entries are skipped one by one instead of spoiling the whole answer. A finding
    // that gets no verdict is kept as it is.
    if (!verdict.is_object() || !verdict.contains("index") || !verdict["index"].is_number_unsigned()) continue;
    auto i = verdict["index"].get<std::size_t>();
    // The index comes from the agent's text and may point at nothing it was shown. This check also
    // keeps the accesses to refuted and check within bounds.
    if (i >= shown) continue;
    std::string word = verdict.contains("verdict") && verdict["verdict"].is_string()
                           ? text::to_lower_ascii(text::trim(verdict["verdict"].get<std::string>()))
                           : "";
    // Only these words drop a finding; an unknown or missing word keeps it. The mark is not taken
    // back if a later entry names the same index.
    if (word == "fp" || word == "false" || word == "wrong" || word == "refute" || word == "refuted" || word == "invalid" ||
        word == "rejected") {
      refuted[i] = true;
      continue;
    }
    // Matches words that affirm the finding. "plausible" is not among them, but the adjusted
    // severity and confidence below still apply to it.
    if (word == "true" || word == "real" || word == "valid" || word == "confirmed" || word == "verified") ++v.confirmed;
    if (verdict.contains("adjusted_severity") && verdict["adjusted_severity"].is_string())
      check[i].severity = findings::severity_from_label(verdict["adjusted_severity"].get<std::string>());
    if (verdict.contains("confidence") && verdict["confidence"].is_number())
      check[i].confidence = std::clamp(verdict["confidence"].get<float>(), 0.0f, 1.0f);
  }
  for (std::size_t i = 0; i < check.size(); ++i) {
    if (refuted[i]) ++v.refuted;
    else pass.push_back(std::move(check[i]));
  }
  v.findings = std::move(pass);
  // Sorted anew, since verdicts may have changed severities and the unchecked findings stand in
  // front of the checked ones at this point.
  findings::sort_severity_then_strength(v.findings);
  v.verified_by = *verifier;
  return v;
}

// finding_count is what this reviewer reported before merging and verification, so the counts can
// add up to more than the findings in the report.
Json summary_json(const ReviewerResult& r) {
  Json o = Json::object();
  o["source"] = r.source;
  o["available"] = r.available;
  o["finding_count"] = r.findings.size();
  o["risk_label"] = r.risk_label;
  o["duration_ms"] = r.duration_ms;
  o["timed_out"] = r.timed_out;
  o["error"] = r.error ? Json(*r.error) : Json(nullptr);
  return o;
}

// A run of blanks is remembered and written as one space only when another character follows,
// which drops it at both ends: "  a\n\n b " gives "a b".
std::string collapse(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

}  // namespace

// Runs the review engine in this process, asks for its JSON report and turns the lists in it into
// findings. An engine error or a report that is no JSON object gives a skipped result, so the
// agents still get their turn.
ReviewerResult run_zelk_reviewer(const repo::Context& ctx, const std::filesystem::path& root, const std::string& base) {
  auto started = std::chrono::steady_clock::now();
  repo::Context here = ctx;
  here.cwd = root;
  pr::ReviewOptions options;
  options.json = true;
  auto done = pr::run_review(here, base, options);
  if (!done) return ReviewerResult::skipped("zelk", fmt::format("engine error: {}", done.error().message));
  // No report text counts as an empty object, which ends as an available reviewer with risk "n/a",
  // score 0 and no findings.
  auto doc = json::parse(done->value_or("{}"));
  if (!doc || !doc->is_object()) return ReviewerResult::skipped("zelk", "bad report JSON: not an object");
  ReviewerResult r;
  r.source = "zelk";
  r.available = true;
  if (doc->value("status", "") != "no_changes") {
    r.risk_label = doc->contains("risk_label") && (*doc)["risk_label"].is_string() ? (*doc)["risk_label"].get<std::string>() : "n/a";
    r.risk_score = doc->contains("risk_score") && (*doc)["risk_score"].is_number_unsigned() ? (*doc)["risk_score"].get<std::uint64_t>() : 0;
    // The engine's entries are plain strings, so the severity follows from the list they are in,
    // and the prefix keeps the kind of entry visible in the title. Missing lists and entries that
    // are not strings are passed over.
    auto each = [&](const char* key, Severity s, const char* prefix) {
      if (!doc->contains(key) || !(*doc)[key].is_array()) return;
      for (const auto& v : (*doc)[key])
        if (v.is_string()) r.findings.push_back(from_engine(s, fmt::format("{}{}", prefix, v.get<std::string>())));
    };
    each("invariant_violations", Severity::Critical, "");
    each("taste_findings", Severity::Advisory, "");
    each("blast_radius", Severity::Info, "blast radius: ");
    each("cross_branch_conflicts", Severity::High, "cross-branch conflict: ");
  }
  r.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  return r;
}

ReviewerResult ReviewerResult::skipped(std::string source, std::string reason) {
  ReviewerResult r;
  r.source = std::move(source);
  r.error = std::move(reason);
  return r;
}

std::filesystem::path roles_path(const std::filesystem::path& root) { return root / ".zelk" / "review_roles.json"; }
std::filesystem::path report_path(const std::filesystem::path& root) { return root / ".zelk" / "reviews" / "role-latest.json"; }

// All or nothing: a missing or wrongly typed part rejects the whole text, so the caller does not
// work with half a configuration. Only "fixer" may be absent or null. An empty reviewers array is
// valid, and names are not trimmed until sanitized().
std::optional<ReviewRoles> parse_roles(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  if (!doc->contains("reviewers") || !(*doc)["reviewers"].is_array() || !doc->contains("base") || !(*doc)["base"].is_string())
    return std::nullopt;
  ReviewRoles roles;
  for (const auto& r : (*doc)["reviewers"]) {
    if (!r.is_string()) return std::nullopt;
    roles.reviewers.push_back(r.get<std::string>());
  }
  if (doc->contains("fixer") && !(*doc)["fixer"].is_null()) {
    if (!(*doc)["fixer"].is_string()) return std::nullopt;
    roles.fixer = (*doc)["fixer"].get<std::string>();
  }
  roles.base = (*doc)["base"].get<std::string>();
  return roles;
}

// A missing, unreadable or malformed roles file leads to defaults worked out from the installed
// agents. They are not saved here, so the next run looks again. With just gemini and codex
// installed, both review and gemini, the first in the list, is the fixer.
ReviewRoles load_or_seed(const repo::Context& ctx, const std::filesystem::path& root, const zelk_agents::Registry& agents) {
  if (auto text = fs::read_file(roles_path(root)))
    if (auto roles = parse_roles(*text)) return *roles;
  ReviewRoles roles;
  for (const char* id : {"claude", "gemini", "codex", "cursor"}) {
    auto p = agents.get(id);
    if (p && p->is_available()) roles.reviewers.emplace_back(id);
  }
  if (!roles.reviewers.empty()) roles.fixer = roles.reviewers.front();
  // With "HEAD" as the base the branch diff is empty, and the agents are left with the uncommitted
  // changes.
  roles.base = branch_exists(ctx, root, "main") ? "main" : branch_exists(ctx, root, "master") ? "master" : "HEAD";
  return roles;
}

// Keeps the first of equal names and their order, as the first reviewer may also serve as
// verifier. {" codex", "claude", "codex "} becomes {"codex", "claude"}.
std::vector<std::string> sanitized(const std::vector<std::string>& reviewers) {
  std::vector<std::string> out;
  for (const auto& r : reviewers) {
    std::string t(text::trim(r));
    if (t.empty() || std::find(out.begin(), out.end(), t) != out.end()) continue;
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<std::string> parse_agent_csv(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  // at may equal the size after a trailing comma; substr() then gives an empty piece, which is
  // dropped. "claude,,codex," gives claude and codex. Repeated names are left for sanitized().
  while (at <= text.size()) {
    auto comma = text.find(',', at);
    std::string piece(text::trim(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at)));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return out;
}

Result<std::filesystem::path> resolve_repo_root(const repo::Context& ctx) {
  auto repo = git::open(ctx.cwd);
  if (!repo) return fail(fmt::format("not inside a git repository: {}", repo.error().message));
  auto dir = git::workdir(repo->get());
  if (!dir) return fail("bare repositories are not supported by review");
  std::filesystem::path root(*dir);
  // A directory path ending in a slash has no filename part, and parent_path() then just removes
  // the slash: "/work/repo/" becomes "/work/repo".
  if (!root.has_filename()) root = root.parent_path();
  return root;
}

// Settles the roles, collects findings, merges, verifies and calibrates them, then saves the
// report and prints it. Options override the roles file for this run only; the file is not
// written.
Result<void> run_roles_review(const repo::Context& ctx, const RunOptions& options, std::ostream& out) {
  auto root = resolve_repo_root(ctx);
  if (!root) return std::unexpected(root.error());
  auto agents = zelk_agents::Registry::with_defaults(ctx);
  ReviewRoles roles = load_or_seed(ctx, *root, agents);
  if (options.reviewers) roles.reviewers = parse_agent_csv(*options.reviewers);
  if (options.fixer) roles.fixer = std::string(text::trim(*options.fixer));
  if (options.base) roles.base = std::string(text::trim(*options.base));
  // Refused here because the later calls to capture_diff() replace a failure with an empty diff,
  // which would hide the reason from the user.
  if (roles.base.starts_with('-')) return fail(fmt::format("base '{}' must be a revision, not an option", roles.base));
  auto reviewers = sanitized(roles.reviewers);
  auto tier = dimensions::parse_tier(options.depth);
  term::Paint p{options.colour};
  // Progress lines are held back in JSON mode, so that the output is a single document a program
  // can parse.
  if (!options.json)
    out << fmt::format("\n{} role review against {} — Zelk engine + {} agent(s) over {} specialist dimension(s) at depth {}\n",
                       p.bold("🔍"), p.yellow(roles.base), reviewers.size(), dimensions::for_tier(tier).size(),
                       p.cyan(dimensions::label(tier)));
  auto results = dispatch(agents, ctx, *root, reviewers, roles.base, options.timeout_secs, tier);
  std::string risk_label = results.empty() ? "n/a" : results[0].risk_label;
  std::uint64_t risk_score = results.empty() ? 0 : results[0].risk_score;
  std::vector<Finding> all;
  // Copied, not moved: the summaries and the reviewer list below still need each result's own
  // findings.
  for (const auto& r : results) all.insert(all.end(), r.findings.begin(), r.findings.end());
  auto merged = findings::aggregate(std::move(all));
  std::optional<std::string> verifier = roles.fixer;
  // The first reviewer stands in only when no fixer is set at all. A fixer given as blank text is
  // set but empty, which leaves no verifier and turns the check off.
  if (!verifier && !reviewers.empty()) verifier = reviewers.front();
  if (verifier && verifier->empty()) verifier.reset();
  Verified v;
  if (options.no_verify) {
    v.findings = std::move(merged);
    v.note = "verification disabled (--no-verify)";
  } else {
    if (!options.json) out << fmt::format("  {} adversarial verify pass…\n", p.dim("↳"));
    repo::Context here = ctx;
    here.cwd = *root;
    std::string diff = capture_diff(here, roles.base).value_or(std::string());
    v = verify(agents, here, verifier, std::move(merged), diff, options.timeout_secs);
  }
  if (!options.json && v.note) out << fmt::format("    {} {}\n", p.dim("·"), p.dim(*v.note));
  auto final_findings = findings::calibrate(std::move(v.findings));

  auto now = ctx.now().time_since_epoch();
  Json report = Json::object();
  // Held at zero in case the clock stands before 1970.
  report["created_at_ms"] = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  report["base"] = roles.base;
  report["risk_label"] = risk_label;
  report["risk_score"] = risk_score;
  report["tier"] = dimensions::label(tier);
  report["verified_by"] = v.verified_by ? Json(*v.verified_by) : Json(nullptr);
  report["refuted"] = v.refuted;
  report["confirmed"] = v.confirmed;
  Json summaries = Json::array();
  for (const auto& r : results) summaries.push_back(summary_json(r));
  report["reviewers"] = std::move(summaries);
  Json list = Json::array();
  for (const auto& f : final_findings) list.push_back(findings::to_json(f));
  report["findings"] = std::move(list);
  // Saved before either form of output, so a failure to write ends the run with an error and no
  // findings printed. In JSON mode the printed document has the same content as the saved one.
  auto path = report_path(*root);
  if (auto made = fs::create_directories(path.parent_path()); !made)
    return fail(fmt::format("create reviews dir: {}", made.error().message));
  if (auto written = fs::write_json_pretty(path, report); !written)
    return fail(fmt::format("write report: {}", written.error().message));
  if (options.json) {
    out << report.dump(2) << "\n";
    return {};
  }

  out << "\n" << p.bold("Reviewers") << "\n";
  for (const auto& r : results) {
    std::string status;
    // The time-out is tested first, so a reviewer that ran out of time shows that even if it also
    // has findings or an error.
    if (r.available && r.timed_out) status = p.red("timed out");
    else if (r.available && !r.error) status = p.dim(fmt::format("{} finding(s) in {}ms", r.findings.size(), r.duration_ms));
    else if (r.available) status = p.red(*r.error);
    else status = p.dim(r.error.value_or("unavailable"));
    std::string risk = r.source == "zelk" ? fmt::format(" risk={}", p.yellow(r.risk_label)) : std::string();
    out << fmt::format("  {} {}{}\n", p.bold(r.source), status, risk);
  }
  std::string label = risk_label == "LOW"        ? p.bold_green(risk_label)
                      : risk_label == "MODERATE" ? p.wrap("1;33", risk_label)
                      : risk_label == "CRITICAL" ? p.wrap("1;31", risk_label)
                                                 : risk_label;
  out << fmt::format("\n{} {}  (score {})  {} finding(s)\n", p.bold("Zelk risk:"), label, risk_score, final_findings.size());
  // Shown whenever no verdicts were applied, which includes a run where nothing needed checking.
  if (!v.verified_by) out << fmt::format("{} {}\n", p.bold("Verify:"), p.dim("skipped"));
  else
    out << fmt::format("{} verified by {} · {} confirmed · {} refuted (false positives dropped)\n", p.bold("Verify:"),
                       p.cyan(*v.verified_by), p.green(std::to_string(v.confirmed)), p.yellow(std::to_string(v.refuted)));
  if (final_findings.empty()) {
    out << fmt::format("  {}\n", p.green("no findings — clean"));
  } else {
    std::size_t blocking = 0;
    // Relies on Severity being ordered, with High and Critical at the top. One critical, two high
    // and four moderate findings print as 3 blocking and 4 advisory.
    for (const auto& f : final_findings) blocking += f.severity >= Severity::High ? 1 : 0;
    if (blocking > 0)
      out << fmt::format("{} {} blocking (High/Critical) · {} advisory\n", p.bold("Gate:"), p.wrap("1;31", std::to_string(blocking)),
                         p.dim(std::to_string(final_findings.size() - blocking)));
    out << "\n" << p.bold("Findings (worst first)") << "\n";
    for (std::size_t i = 0; i < final_findings.size(); ++i) {
      const auto& f = final_findings[i];
      std::string sev = f.severity == Severity::Info       ? p.dim("INFO")
                        : f.severity == Severity::Advisory ? p.blue("ADVISORY")
                        : f.severity == Severity::Moderate ? p.yellow("MODERATE")
                        : f.severity == Severity::High     ? p.red("HIGH")
                                                           : p.wrap("1;31", "CRITICAL");
      std::string where;
      if (f.file) where = " " + p.dim(f.line ? fmt::format("{}:{}", *f.file, *f.line) : *f.file);
      std::string tag = p.dim(fmt::format("[{}]", f.dimension.value_or(f.source)));
      std::string agree = f.agreement >= 2 ? " " + p.green(fmt::format("×{}", f.agreement)) : std::string();
      out << fmt::format("  {:>2}. {} {}{}  {}{}\n", i + 1, sev, p.white(f.title), where, tag, agree);
      if (f.rationale) {
        std::string r = collapse(*f.rationale);
        std::size_t chars = 0;
        // Counts characters, not bytes, so accented or non-Latin text is not cut too early or in
        // the middle of a character.
        for (std::size_t at = 0; at < r.size(); at = text::utf8_next(r, at)) ++chars;
        if (chars > 140) {
          std::size_t at = 0;
          // 139 characters and the ellipsis make 140, the longest text printed whole. One of 141
          // characters is therefore shortened, and one of 140 stays as it is.
          for (std::size_t n = 0; n < 139; ++n) at = text::utf8_next(r, at);
          r = r.substr(0, at) + "…";
        }
        out << fmt::format("      {}\n", p.dim(r));
      }
    }
  }
  if (roles.fixer && !final_findings.empty())
    out << fmt::format("\n  {} run {} to apply fixes\n", p.dim("↳"), p.cyan("zelk review fix"));
  // Blocking findings do not change the result: the run counts as a success once the report is
  // saved and printed.
  return {};
}

}  // namespace zelk::review
