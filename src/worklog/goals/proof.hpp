#pragma once
// Proving goals against the code: a goal's requirements (stored, or asked of
// a language model over a catalogue of the repository's real symbols) are
// looked up among the nodes of a checkpoint, and each proof of a commit is
// recorded in the goal ledger. Also the pieces that tie the ledger to a
// checkout: its active board task, its root, the files a proof names.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "worklog/goals/goals.hpp"
#include "zelk/error.hpp"

namespace zelk::atlas {
class ContentProvider;
}
namespace zelk::models {
struct AstNode;
}
namespace zelk::repo {
struct Context;
}

namespace zelk::goals {

namespace proof {

// The model role that picks the auditor's configured model.
inline constexpr int kAuditorRole = 2;

// The messages of a proof that reached no judgement.
inline constexpr std::string_view kNoRequirements = "Couldn't work out what this goal needs yet.";
inline constexpr std::string_view kNotARepository = "Not a git repository.";
inline constexpr std::string_view kNoSnapshot = "No snapshot of the code to check against yet.";

// Duplicates (same node_name and must_call) dropped, the first kept; then a
// stable sort by node_name, must_call (absent first), node_type, bytewise.
std::vector<model::Requirement> canonical_requirements(std::vector<model::Requirement> requirements);

// At most 60 lines "- <identifier> (<kind>)\n", one per distinct identifier
// (the first node's kind), those sharing the most words with the goal and
// context first; nothing when no node has an identifier.
std::optional<std::string> symbol_catalog_from(const std::vector<models::AstNode>& nodes, std::string_view goal,
                                               const std::optional<std::string>& context);

// One model call (the auditor role, temperature 0) over the goal, the context
// and the catalogue; the reply's JSON array as a non-empty canonical list, or
// nothing (no provider, no reply, a reply that is not such an array).
std::optional<std::vector<model::Requirement>> decompose_goal_grounded(atlas::ContentProvider* provider,
                                                                       std::string_view goal,
                                                                       const std::optional<std::string>& context,
                                                                       const std::optional<std::string>& catalog);
// The same, grounded in the newest checkpoint of the repository at `dir`
// (opened there, no search upwards) when it has one.
std::optional<std::vector<model::Requirement>> decompose_goal_with_context(atlas::ContentProvider* provider,
                                                                           const std::filesystem::path& dir,
                                                                           std::string_view goal,
                                                                           const std::optional<std::string>& context);

// The proof result of the requirements against the nodes: "goal", "checks"
// (one per requirement), "passed", "total", "verdict", "error" (null).
Json check_requirements_against(std::string_view goal, const std::vector<model::Requirement>& requirements,
                                const std::vector<models::AstNode>& nodes);

// The proof result against the checkpoint of `commit` (its own, else the
// nearest one, which the result then says), or the newest checkpoint without
// a commit, of the repository at `repo` (opened there, no search upwards).
// Never fails: a proof that cannot judge is a result with verdict "unknown"
// and an "error" sentence.
Json prove_requirements_at(const std::filesystem::path& repo, const std::optional<std::string>& commit,
                           std::string_view goal, const std::vector<model::Requirement>& requirements);

// The outcome's "verdict" read: the three judging words, else Unknown.
model::Verdict outcome_verdict(const Json& outcome);
// A non-negative integer member of the outcome, else 0.
std::uint64_t outcome_count(const Json& outcome, std::string_view key);

}  // namespace proof

// The files the outcome's checks name, each once, in order of first mention.
std::vector<std::string> files_from_outcome(const Json& outcome);

// The repository root the goal commands work in: the work tree found upwards
// from `cwd`, else `cwd` itself.
std::filesystem::path discover_repo_root(const std::filesystem::path& cwd);

namespace active {

struct Task {
  std::string id;
  std::optional<std::uint64_t> seq;
};
// The board task a reference names (an id, "ZELK-<n>", "zelk-<n>" or the bare
// number); nothing when the board has none or several.
std::optional<Task> task_tuple(const repo::Context& ctx, const std::filesystem::path& root, std::string_view reference);
// The task the checkout at `root` works on: `.zelk/active_task`, else a
// "zelk-<n>" in the branch name, else the board's most recently updated task
// in progress.
std::optional<Task> resolve(const repo::Context& ctx, const std::filesystem::path& root);

}  // namespace active

namespace build {

// One goal proved on a commit.
struct BuildProof {
  std::string goal_text;
  std::uint64_t met = 0;
  std::uint64_t total = 0;
  bool decomposed_now = false;
  model::Verdict verdict = model::Verdict::Unknown;
};

// Proves the goals of the task (or the goal named by its title, made and
// linked when the task has none) against the commit in `workdir`, recording
// one run per judged goal in the ledger at `ledger_root`. Never fails: what
// cannot be judged or decomposed is left out of the list.
std::vector<BuildProof> prove_task_on_commit(const repo::Context& ctx, atlas::ContentProvider* provider,
                                             const std::filesystem::path& ledger_root,
                                             const std::filesystem::path& workdir,
                                             const std::optional<std::string>& task_id, std::string_view title,
                                             std::string_view commit);
// The same for the active task of the checkout at `root`.
std::vector<BuildProof> prove_active_on_commit(const repo::Context& ctx, atlas::ContentProvider* provider,
                                               const std::filesystem::path& root, std::string_view commit);

}  // namespace build

}  // namespace zelk::goals
