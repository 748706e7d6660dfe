#pragma once
// The changed nodes and the pull-request base of a CI run (libgit2 side).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ci/ci_cmd/ci_cmd.hpp"
#include "zelk/fs.hpp"
#include "zelk/repo.hpp"

struct git_repository;

namespace zelk::ci_cmd {

// For the pr trigger with the base "HEAD": the merge base with the first
// usable candidate; otherwise the base as given.
std::string resolve_base(git_repository* repo, zelk_ci::model::Trigger trigger, std::string base);
// The nodes of the files changed for the trigger: the pr trigger diffs the base
// tree against HEAD's and reads the working tree; the others diff HEAD (or an
// empty tree) against the index and read the staged blobs.
std::vector<zelk_ci::gates::CiNode> changed_nodes(git_repository* repo, const std::filesystem::path& workdir,
                                                  zelk_ci::model::Trigger trigger, const std::string& base,
                                                  const std::optional<std::string>& index_file,
                                                  const std::vector<std::string>& secret_allowlist);

// The taste violations of the staged work (`index_file` when given) at the
// confidence floor; absent when skipped or when the check fails.
std::optional<std::vector<zelk_ci::gates::TasteFinding>> taste_fact(git_repository* repo, bool skip, double threshold,
                                                                    const std::optional<std::string>& index_file);
// How the commit HEAD matches its stated intent, for every trigger but
// pre-commit (a commit being made has no intent report yet): absent when the
// analysis fails or nothing was stated for the commit.
std::optional<zelk_ci::gates::AlignmentFact> intent_fact(const std::filesystem::path& workdir,
                                                         zelk_ci::model::Trigger trigger);
// How far the goal of the checkout's active task is built, from its newest
// run (no run: "unknown", 0 of 0); absent without an active task or a goal
// linked to it.
std::optional<zelk_ci::gates::GoalFact> goal_fact(const repo::Context& context, const std::filesystem::path& root);
// The Build gate's runner: a fresh verification of the context's directory per call.
zelk_ci::gates::BuildRunner build_context(const repo::Context& context);

}  // namespace zelk::ci_cmd
