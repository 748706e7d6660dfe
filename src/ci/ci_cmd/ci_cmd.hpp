#pragma once
// `zelk ci`: run the Semantic CI pipelines for a trigger and print the verdict,
// list them, or export the hosted workflow; and the pre-commit hook's share
// (the verdict lines and the blockers that halt a commit).

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "code/parser/models.hpp"
#include "zelk/repo.hpp"
#include "zelk_ci/ci.hpp"

struct git_repository;

namespace zelk::ci_cmd {

// Where a command's output goes.
struct Streams {
  std::ostream& out;
  std::ostream& err;
};

// `zelk ci run` (and `status`: "pre-commit", "HEAD", text): 0 nothing blocked,
// 1 a blocking step failed, 2 the run could not take place. The repository is
// opened exactly at the context's directory.
int cmd_run(std::string_view trigger, std::string_view base, bool json, const repo::Context& context, Streams io);
// `zelk ci list`: 0, or 2 when the pipelines cannot be loaded.
int cmd_list(bool json, const repo::Context& context, Streams io);
// `zelk ci export`: 0, or 2 when the workflow cannot be written.
int cmd_export(std::string_view out_path, const repo::Context& context, Streams io);

// What the pre-commit hook's run judges beside the nodes: the goal of the
// checkout's active task and the taste findings of the staged work (none
// with `dev_mode`). The hook run has no intent fact and no build runner.
struct HookFacts {
  std::optional<zelk_ci::gates::GoalFact> goal;
  std::optional<std::vector<zelk_ci::gates::TasteFinding>> taste;
};
HookFacts hook_facts(const repo::Context& context, git_repository* repo, const std::filesystem::path& workdir,
                     bool dev_mode, double taste_threshold, const std::optional<std::string>& index_file);

// The pre-commit hook's run over the nodes it parsed from the staged files:
// one verdict line per pipeline that judged something; empty when the
// pipelines cannot be run.
std::vector<zelk_ci::model::PipelineRun> run_pre_commit_additive(const std::filesystem::path& workdir,
                                                                 const std::vector<models::AstNode>& nodes,
                                                                 const std::vector<std::string>& secret_allowlist,
                                                                 std::ostream& out, const HookFacts& hook = {});
void print_unenforced_blockers(const std::vector<zelk_ci::model::StepResult>& blockers, std::ostream& out);

// One goal's build proof after a commit.
enum class GoalVerdict { Verified, Partial, NotWired, Unknown };
struct GoalProof {
  std::string goal;
  std::uint64_t parts_built = 0;
  std::uint64_t parts_total = 0;
  GoalVerdict verdict = GoalVerdict::Unknown;
};
std::optional<zelk_ci::model::PipelineRun> record_goal_aligned_post_commit(const std::vector<GoalProof>& proofs);

// Facts for the gates.
namespace facts {
// True for paths of generated or vendored trees, which are never analysed.
bool is_skippable(std::string_view path);
std::vector<zelk_ci::gates::CiNode> project_nodes(const std::vector<models::AstNode>& nodes);
// The candidates a pull-request run looks for its base among, in order.
std::vector<std::string> base_candidates(const std::optional<std::string>& origin_head_target);
}  // namespace facts

}  // namespace zelk::ci_cmd
