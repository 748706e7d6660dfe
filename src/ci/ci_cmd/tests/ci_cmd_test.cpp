#include "ci/ci_cmd/ci_cmd.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace zelk::ci_cmd {
namespace {

TEST(CiCmdFacts, NeverAnalysedPaths) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"src/main.rs", false},          {"node_modules/x/index.js", true}, {"web/.next/a.js", true},
      {"mytarget/x.rs", true},         {"a/dist/b.js", true},             {"lib/vendor/x.py", true},
      {".zelk/intent_log.jsonl", true}, {"coverage/x.js", true},           {"buildings.py", false},
      {"src/build.rs", false},         {"rebuild/x.py", true},
  };
  for (const auto& [path, skip] : cases) EXPECT_EQ(facts::is_skippable(path), skip) << path;
}

TEST(CiCmdFacts, PullRequestBaseCandidates) {
  using V = std::vector<std::string>;
  EXPECT_EQ(facts::base_candidates(std::nullopt), (V{"origin/main", "main", "origin/master", "master"}));
  EXPECT_EQ(facts::base_candidates("refs/remotes/origin/dev"),
            (V{"origin/dev", "origin/main", "main", "origin/master", "master"}));
  // The remote default equal to the next candidate is merged with it; odd targets are ignored.
  EXPECT_EQ(facts::base_candidates("refs/remotes/origin/main"), (V{"origin/main", "main", "origin/master", "master"}));
  EXPECT_EQ(facts::base_candidates("refs/remotes/"), (V{"origin/main", "main", "origin/master", "master"}));
  EXPECT_EQ(facts::base_candidates("refs/heads/x"), (V{"origin/main", "main", "origin/master", "master"}));
}

TEST(CiCmdFacts, ProjectedNodesKeepTheGateFields) {
  models::AstNode n;
  n.kind = "function_definition";
  n.identifier = "f";
  n.file_path = "a.py";
  n.start_line = 3;
  n.is_stub = true;
  n.signature = "def f()";
  const auto out = facts::project_nodes({n});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, "function_definition");
  EXPECT_EQ(out[0].identifier, "f");
  EXPECT_EQ(out[0].file_path, "a.py");
  EXPECT_EQ(out[0].start_line, 3u);
  EXPECT_TRUE(out[0].is_stub);
  EXPECT_FALSE(out[0].contains_secret);
}

TEST(CiCmdGoalAligned, OneStepPerProof) {
  EXPECT_FALSE(record_goal_aligned_post_commit({}));
  struct Case {
    GoalVerdict verdict;
    zelk_ci::model::Status status;
    std::string summary;
  };
  const std::vector<Case> cases = {
      {GoalVerdict::Verified, zelk_ci::model::Status::Pass, "This delivers the goal “ship”."},
      {GoalVerdict::Partial, zelk_ci::model::Status::Fail, "Part of the goal “ship” is built (1 of 3 parts)."},
      {GoalVerdict::NotWired, zelk_ci::model::Status::Fail, "None of the goal “ship” is built yet."},
      {GoalVerdict::Unknown, zelk_ci::model::Status::Skip, "Can't tell yet whether this builds “ship”."},
  };
  for (const auto& c : cases) {
    auto run = record_goal_aligned_post_commit({{"ship", 1, 3, c.verdict}});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->pipeline, "default");
    ASSERT_EQ(run->steps.size(), 1u);
    const auto& s = run->steps[0];
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.summary, c.summary);
    EXPECT_EQ(s.kind, "gate:goal-aligned");
    EXPECT_EQ(s.name, "Builds toward the goal");
    EXPECT_FALSE(s.blocking);
    EXPECT_EQ(s.detail, "Goal: ship\nParts built: 1 of 3");
    EXPECT_FALSE(run->blocked);
  }
  EXPECT_EQ(record_goal_aligned_post_commit({{"x", 0, 0, GoalVerdict::Unknown}})->headline,
            "No safety checks ran for this step.");
}

TEST(CiCmdHook, BlockersAreWorded) {
  zelk_ci::model::StepResult a;
  a.name = "No half-finished code";
  a.summary = "a stub";
  std::ostringstream one;
  print_unenforced_blockers({a}, one);
  EXPECT_EQ(one.str(),
            "🚨 Semantic CI: 1 blocking check failed. Commit halted!\n  ✗ No half-finished code: a stub\n"
            "  💡 Fix the finding, or drop `blocking` for that step in .zelk/pipelines.\n");
  std::ostringstream two;
  print_unenforced_blockers({a, a}, two);
  EXPECT_TRUE(two.str().starts_with("🚨 Semantic CI: 2 blocking checks failed.")) << two.str();
}

}  // namespace
}  // namespace zelk::ci_cmd
