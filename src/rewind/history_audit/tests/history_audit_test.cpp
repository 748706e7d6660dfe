/*
 * Builds throwaway git repositories with chosen commit messages, runs the audit on each and checks
 * both the returned counts and the printed text. The table covers marked, unmarked, empty and too
 * many commits. The second test covers a directory that is not itself a repository and a
 * repository without commits, which must end differently.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "rewind/history_audit/history_audit.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace ha = zelk::history_audit;
using zelk_test::git;

// The two flags let a commit go through without any file change and with an empty message, which
// one of the cases needs.
void commit(const zelk_test::TempDir& repo, const std::string& message) {
  git(repo.path(), {"commit", "-q", "--allow-empty", "--allow-empty-message", "-m", message});
}

TEST(HistoryAudit, VerdictsOverRealHistories) {
  struct Case {
    const char* name;
    std::vector<std::string> messages;  // oldest first
    ha::Counts want;
    std::vector<std::string> lines;     // expected among the output
  };
  // More commits than the window holds, so the walk has to stop at fifty, not at the end of the
  // history.
  std::vector<std::string> eighty(80, "plain change");
  // In the third case one of three commits is marked, leaving two unverified: the empty one shows
  // the placeholder, and the other loses its carriage return.
  std::vector<Case> cases = {
      {"all through the hooks",
       {"one\n\nZelk-Checkpoint: aaaa", "[Zelk Daemon] autosave", "fix\n\nbody\nZelk-Checkpoint: bbbb"},
       {3, 0},
       {"✓ Verified 3 commits. 100% Semantic Sovereignty achieved. No bypasses detected."}},
      {"a window of fifty", eighty, {50, 50}, {"⚠️ Found 50 unverified commits out of the last 50."}},
      {"an empty message and a bypass",
       {"Zelk-Checkpoint: cc", "", "hot fix\r\nmore"},
       {3, 2},
       {"🚨 UNVERIFIED COMMITS DETECTED",
        "  These commits bypassed the Zelk Gatekeeper (`--no-verify`) and lack a semantic graph:",
        " by Test - \"No commit message\"", " by Test - \"hot fix\"",
        "  ↳ Action Required: Run `zelk snapshot \"Pre-Audit\"` to secure the baseline before proceeding."}},
      {"markers are case-sensitive", {"zelk-checkpoint: dd"}, {1, 1}, {"Found 1 unverified commits out of the last 1."}},
  };
  for (const Case& c : cases) {
    // Each case gets its own repository, so commits of an earlier case cannot add to the counts.
    zelk_test::TempDir repo;
    zelk_test::git_init(repo.path());
    for (const auto& m : c.messages) commit(repo, m);
    std::ostringstream out;
    auto counts = ha::run(repo.path(), out);
    ASSERT_TRUE(counts.has_value()) << c.name << ": " << counts.error().message;
    EXPECT_EQ(counts->walked, c.want.walked) << c.name;
    EXPECT_EQ(counts->unverified, c.want.unverified) << c.name;
    // The lines are plain substrings, so these checks hold only while the terminal helpers add no
    // colour codes to the output.
    for (const auto& line : c.lines) EXPECT_NE(out.str().find(line), std::string::npos) << c.name << ": " << line
                                                                                        << "\n" << out.str();
  }
}

TEST(HistoryAudit, ParentsAreNotSearchedAndAnEmptyHistoryIsAnError) {
  zelk_test::TempDir repo;
  zelk_test::init_repo_with_commit(repo.path());
  std::filesystem::create_directories(repo / "sub");
  std::ostringstream out;
  // The parent is a valid repository with a commit, so walked would not be zero if the audit
  // searched upwards.
  auto sub = ha::run(repo / "sub", out);
  ASSERT_TRUE(sub.has_value());
  EXPECT_EQ(sub->walked, 0);
  EXPECT_NE(out.str().find("✗ Not a valid Git repository.\n"), std::string::npos);
  EXPECT_TRUE(out.str().starts_with("\n🕵️  Zelk Semantic Audit: Scanning Git History for Bypasses...\n"));

  zelk_test::TempDir empty;
  // HEAD names a branch that has no commit yet, so the walk cannot start; this is an error, unlike
  // the refusal above.
  zelk_test::git_init(empty.path());
  std::ostringstream none;
  EXPECT_FALSE(ha::run(empty.path(), none).has_value());
}

}  // namespace
