// The roles file's verbs, the saved reviews' listing and the last roles review.

#include <fmt/format.h>

#include <string>

#include "pr/pr_review/saved.hpp"
#include "review/actions/actions.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/paint.hpp"
#include "zelk/text.hpp"

namespace zelk::review {
namespace {

// The separator is added only once the output holds something, so empty items at the front leave
// no trace: {"", "a"} gives "a", while {"a", "", "b"} with "," gives "a,,b".
std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += sep;
    out += i;
  }
  return out;
}

// Keeps the order of the list below, and that order has an effect: run_setup offers the first
// available agent as the fixer.
std::vector<std::string> available_agents(const zelk_agents::Registry& agents) {
  std::vector<std::string> out;
  for (const char* id : {"claude", "gemini", "codex", "cursor"}) {
    auto p = agents.get(id);
    if (p && p->is_available()) out.emplace_back(id);
  }
  return out;
}

}  // namespace

// Gives both the saved file and the JSON output their shape. An unset fixer is written as null, so
// the key is present either way.
Json roles_to_json(const ReviewRoles& roles) {
  Json o = Json::object();
  o["reviewers"] = roles.reviewers;
  o["fixer"] = roles.fixer ? Json(*roles.fixer) : Json(nullptr);
  o["base"] = roles.base;
  return o;
}

void print_roles(const ReviewRoles& roles, std::ostream& out, bool colour) {
  term::Paint p{colour};
  out << fmt::format("  {} {}\n", p.bold("reviewers:"),
                     roles.reviewers.empty() ? p.dim("(none — Zelk engine only)") : p.cyan(joined(roles.reviewers, ", ")));
  out << fmt::format("  {} {}\n", p.bold("fixer:"), p.cyan(roles.fixer ? *roles.fixer : "(none)"));
  out << fmt::format("  {} {}\n", p.bold("base:"), p.yellow(roles.base));
}

// Returns the trimmed answer, or the fallback when the answer is blank or the input has ended.
// With fallback "main", "  dev " gives "dev" and a bare Enter gives "main". A blank answer
// therefore cannot clear a value that is being offered.
std::string prompt(std::string_view label, std::string_view fallback, Terminal& term) {
  term::Paint p{term.colour};
  if (!fallback.empty()) term.out << fmt::format("{} [{}]: ", label, p.dim(fallback));
  else term.out << fmt::format("{}: ", label);
  // The question ends without a newline, so it could sit in the buffer while the program already
  // waits for the answer.
  term.out.flush();
  std::string line;
  if (!std::getline(term.in, line)) line.clear();
  std::string answer(text::trim(line));
  return answer.empty() ? std::string(fallback) : answer;
}

// Reads the roles file itself before turning to load_or_seed, because the seeded roles alone would
// not tell whether anything had been configured. JSON output carries the roles without that hint.
Result<void> show_roles(const repo::Context& ctx, bool json, Terminal& term) {
  auto root = resolve_repo_root(ctx);
  if (!root) return std::unexpected(root.error());
  std::optional<ReviewRoles> stored;
  if (auto text = fs::read_file(roles_path(*root))) stored = parse_roles(*text);
  auto agents = zelk_agents::Registry::with_defaults(ctx);
  ReviewRoles roles = stored ? *stored : load_or_seed(ctx, *root, agents);
  if (json) {
    term.out << roles_to_json(roles).dump(2) << "\n";
    return {};
  }
  term::Paint p{term.colour};
  if (!stored) term.out << fmt::format("{} No roles configured yet — run `zelk review setup`. Defaults:\n", p.dim("·"));
  print_roles(roles, term.out, term.colour);
  return {};
}

// Works in one of three ways. If an option is given, only the named roles change and nothing is
// asked; otherwise a terminal gets three questions; otherwise the loaded or seeded roles are saved
// as they are. The three paths meet at the clean-up and the write below.
Result<void> run_setup(const repo::Context& ctx, const SetupOptions& options, Terminal& term) {
  auto root = resolve_repo_root(ctx);
  if (!root) return std::unexpected(root.error());
  auto agents = zelk_agents::Registry::with_defaults(ctx);
  ReviewRoles roles = load_or_seed(ctx, *root, agents);
  if (options.reviewers || options.fixer || options.base) {
    if (options.reviewers) roles.reviewers = parse_agent_csv(*options.reviewers);
    if (options.fixer) {
      std::string f(text::trim(*options.fixer));
      // A blank value is the way to remove the fixer from the command line.
      if (f.empty()) roles.fixer.reset();
      else roles.fixer = f;
    }
    if (options.base) roles.base = std::string(text::trim(*options.base));
  } else if (term.input_is_terminal) {
    auto available = available_agents(agents);
    std::string current = joined(roles.reviewers, ",");
    // Offers the current reviewers first, then the installed agents, then a fixed pair, so the
    // question has a default even on a machine with no agent.
    std::string offer = !text::trim(current).empty() ? current : !available.empty() ? joined(available, ",") : "claude,gemini";
    roles.reviewers = parse_agent_csv(prompt("Reviewer agents (comma-separated)", offer, term));
    // When no fixer is set and no agent is installed the offer is empty, and a bare Enter then
    // leaves the fixer unset.
    std::string fixer_offer = roles.fixer ? *roles.fixer : !available.empty() ? available.front() : std::string();
    std::string fixer = prompt("Fixer agent", fixer_offer, term);
    if (fixer.empty()) roles.fixer.reset();
    else roles.fixer = fixer;
    roles.base = prompt("Base branch", roles.base, term);
  }
  // Runs after both branches, so typed names, option values and names loaded from the file go
  // through the same filter before they are saved.
  roles.reviewers = sanitized(roles.reviewers);
  // A roles file may be read by a review running at the same moment: it is
  // replaced whole, never seen half written.
  auto path = roles_path(*root);
  if (auto written = fs::write_json_pretty(path, roles_to_json(roles)); !written)
    return fail(fmt::format("could not save roles: {}", written.error().message));
  if (options.json) {
    term.out << roles_to_json(roles).dump(2) << "\n";
    return {};
  }
  term::Paint p{term.colour};
  term.out << fmt::format("{} Review roles saved to {}\n", p.green("✓"), p.dim(path.string()));
  print_roles(roles, term.out, term.colour);
  return {};
}

// An empty list is not an error. JSON output is handled first, so a script receives an empty array
// and not the sentence meant for people.
Result<void> list_reviews(const repo::Context& ctx, bool json, std::ostream& out, bool colour) {
  auto list = pr::list_review_summaries(ctx.cwd);
  if (json) {
    Json arr = Json::array();
    for (const auto& s : list) arr.push_back(s.to_json());
    out << arr.dump() << "\n";
    return {};
  }
  term::Paint p{colour};
  if (list.empty()) {
    out << fmt::format("{} No saved reviews yet — run {} to make one.\n", p.dim("·"), p.cyan("zelk pr-review --json"));
    return {};
  }
  out << p.bold("Saved reviews (newest first)") << "\n";
  // The first column is the timestamp that `zelk review show` takes as its id. The label is padded
  // to 8 characters and the score to 3, which keeps the following columns aligned for values of
  // that width.
  for (const auto& s : list)
    out << fmt::format("  {}  {:<8} score {:>3}  base {}  {} change(s) · {} violation(s) · blast {}\n", p.cyan(std::to_string(s.ts)),
                       s.risk_label, s.risk_score, p.yellow(s.base_branch), s.total_changes, s.invariant_violations,
                       s.blast_radius);
  out << fmt::format("\n  {} {} shows one\n", p.dim("↳"), p.cyan("zelk review show <ts>"));
  return {};
}

// Keeps Reason::not_found for an id that does not exist, so a caller can tell it from a review
// that exists but could not be read; the latter passes on the reader's message.
Result<void> show_review(const repo::Context& ctx, std::int64_t id, std::ostream& out) {
  auto doc = pr::read_review(ctx.cwd, id);
  if (!doc) {
    if (doc.error().reason == Reason::not_found) return fail(fmt::format("no saved review {}", id), Reason::not_found);
    return fail(fmt::format("review {}: {}", id, doc.error().message));
  }
  out << doc->dump(2) << "\n";
  return {};
}

// Returns the last report only when it can be used whole. A missing file, broken JSON, another
// shape or an empty list of findings all give nullopt, and run_post answers that by running the
// engine afresh.
std::optional<LastReview> load_last_review(const std::filesystem::path& root) {
  auto text = fs::read_file(report_path(root));
  if (!text) return std::nullopt;
  auto doc = json::parse(*text);
  if (!doc || !doc->is_object() || !doc->contains("findings") || !(*doc)["findings"].is_array()) return std::nullopt;
  LastReview last;
  for (const auto& item : (*doc)["findings"]) {
    // A finding this build cannot read makes the whole report unusable, as a
    // report of another shape would.
    auto f = findings::finding_from_json(item.dump());
    if (!f) return std::nullopt;
    last.findings.push_back(std::move(*f));
  }
  // Treats a report without findings like no report at all.
  if (last.findings.empty()) return std::nullopt;
  // The risk fields are optional: one that is missing or of the wrong type leaves LastReview's
  // initial value. A negative or fractional score is not an unsigned number and is ignored in the
  // same way.
  if (doc->contains("risk_label") && (*doc)["risk_label"].is_string()) last.risk_label = (*doc)["risk_label"].get<std::string>();
  if (doc->contains("risk_score") && (*doc)["risk_score"].is_number_unsigned())
    last.risk_score = (*doc)["risk_score"].get<std::uint64_t>();
  return last;
}

}  // namespace zelk::review
