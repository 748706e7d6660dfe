// zelk gc and zelk audit end to end over real git histories.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "zelk_run.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk_e2e::run_zelk;

// Runs the gc and audit commands of the built binary in scratch repositories and checks their exit
// codes and printed text. The commits and notes they read are written with plain git, so the
// expected counts follow directly from what each test creates. Both tests end with a repository
// state in which the command must fail with status 1 and an error on standard error.
TEST(CliHistoryE2E, GcKeepsTheFiftyNewestCheckpoints) {
  zelk_test::GitRepo repo;
  for (int i = 0; i < 60; ++i) {
    repo.git({"commit", "-q", "--allow-empty", "-m", fmt::format("c{}", i)});
    // Git attaches a note to HEAD by default, so each checkpoint has to be added right after its
    // own commit. Timestamps rise from 1000 to 1059; with 50 kept, 10 of the 60 are pruned.
    repo.git({"notes", "--ref=zelk", "add", "-m",
              fmt::format(R"({{"id":"ck{}","agent_id":"a","intent":"i","ast_nodes":[],"timestamp":{}}})", i,
                          1000 + i)});
  }
  auto first = run_zelk({"gc"}, repo.root(), repo.home());
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out,
            "🧹 Zelk Semantic Compaction: Analyzing history...\n"
            "✓ Garbage Collection Complete.\n"
            "  ↳ Pruned 10 implicit micro-checkpoints.\n"
            "  ↳ Repository size optimized.\n");
  auto notes = repo.git({"notes", "--ref=zelk", "list"});
  // The listing is taken to arrive without a final newline: 50 lines then hold 49 newlines, and
  // the last line is added by hand.
  EXPECT_EQ(std::count(notes.begin(), notes.end(), '\n') + 1, 50);
  auto second = run_zelk({"gc"}, repo.root(), repo.home());
  EXPECT_EQ(second.out,
            "🧹 Zelk Semantic Compaction: Analyzing history...\n"
            "✓ Repository is already clean. No pruneable nodes found.\n");

  zelk_test::TempDir nowhere;
  auto outside = run_zelk({"gc"}, nowhere.path(), repo.home());
  EXPECT_EQ(outside.exit_code, 1);
  EXPECT_EQ(outside.out, "🧹 Zelk Semantic Compaction: Analyzing history...\n");
  EXPECT_NE(outside.err.find("Not a Git repository. Run git init first, or use zelk init to set one up."),
            std::string::npos)
      << outside.err;
}

TEST(CliHistoryE2E, AuditListsCommitsMadePastTheHooks) {
  zelk_test::GitRepo repo;
  // The trailer is typed into the message by hand, which is enough for audit to count this commit
  // as verified; the next one lacks it, hence 1 of 2.
  repo.git({"commit", "-q", "--allow-empty", "-m", "hooked\n\nZelk-Checkpoint: 0123"});
  repo.git({"commit", "-q", "--allow-empty", "-m", "quick fix"});
  auto r = run_zelk({"audit"}, repo.root(), repo.home());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\"quick fix\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("⚠️ Found 1 unverified commits out of the last 2."), std::string::npos) << r.out;

  // With no commit at all, audit must report an error rather than zero unverified commits.
  zelk_test::GitRepo empty_history;
  auto none = run_zelk({"audit"}, empty_history.root(), empty_history.home());
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.err.find("Error: "), std::string::npos) << none.err;
}

}  // namespace
