// Replay worktrees left behind: reading git's listing, listing and pruning
// real worktrees, and what pruning must leave alone.

#include <gtest/gtest.h>

#include <filesystem>

#include "review/replay/replay.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
namespace wt = zelk::replay::worktree;
using Orphans = std::vector<wt::OrphanWorktree>;

TEST(ReplayOrphans, ReadingTheListing) {
  const std::string main_block = "worktree /r\nHEAD 1111\nbranch refs/heads/main\n\n";
  const struct {
    const char* name;
    std::string listing;
    Orphans want;
  } cases[] = {
      {"a replay branch", main_block + "worktree /t/zelk-replay-gemini\nHEAD 2222\nbranch refs/heads/zelk-replay/gemini\n\n",
       {{"/t/zelk-replay-gemini", "zelk-replay/gemini"}}},
      {"another branch", main_block + "worktree /t/w\nHEAD 2222\nbranch refs/heads/feature/x\n\n", {}},
      {"detached", main_block + "worktree /t/d\nHEAD 2222\ndetached\n\n", {}},
      {"branch before any worktree line", "branch refs/heads/zelk-replay/a\n\n" + main_block, {}},
      {"the main working tree on a replay branch", "worktree /r\nHEAD 1\nbranch refs/heads/zelk-replay/x\n\n", {}},
      {"bare repository first", "worktree /r.git\nbare\n\nworktree /t/k\nHEAD 2\nbranch refs/heads/zelk-replay/k\nlocked\n",
       {{"/t/k", "zelk-replay/k"}}},
      {"two in git's order, crlf and repeated prefix",
       main_block + "worktree /t/b \r\nbranch refs/heads/refs/heads/zelk-replay/b\r\n\r\n"
                    "worktree /t/a\nbranch refs/heads/zelk-replay/a\nprunable gitdir file points to non-existent location\n",
       {{"/t/b", "zelk-replay/b"}, {"/t/a", "zelk-replay/a"}}},
      {"an empty line ends the path", main_block + "worktree /t/e\n\nbranch refs/heads/zelk-replay/e\n", {}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(wt::read_orphans(c.listing), c.want) << c.name;
}

class ReplayOrphanRepo : public ::testing::Test {
 protected:
  ReplayOrphanRepo() {
    repo.write("README.md", "hello\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-qm", "base"});
    ctx.env["PATH"] = "/usr/bin:/bin";
  }
  // A worktree at `dir` on a new branch; its path as git lists it.
  std::string add(const stdfs::path& dir, const std::string& branch) const {
    repo.git({"worktree", "add", "-q", dir.string(), "-b", branch});
    return stdfs::canonical(dir).string();
  }
  std::string branches() const { return repo.git({"branch", "--format=%(refname:short)"}); }

  zelk_test::GitRepo repo;
  zelk::repo::Context ctx = zelk::repo::Context::at(repo.root());
};

// Replay worktrees go with their branches and directories (and the private
// directory around one); a worktree on another branch stays.
TEST_F(ReplayOrphanRepo, PruningRemovesReplayWorktreesAndKeepsTheOthers) {
  const stdfs::path holder = repo.outside() / "zelk-replay-Ab12Cd";
  stdfs::create_directories(holder);
  const std::string a = add(holder / "zelk-replay-claude", "zelk-replay/claude");
  const std::string b = add(repo.outside() / "zelk-replay-gemini", "zelk-replay/gemini");
  const std::string other = add(repo.outside() / "feature", "feature/x");
  stdfs::remove_all(b);  // a directory already gone: git still lists it
  // A worktree of the user's on a drive not mounted now: git must keep knowing it.
  const std::string away = add(repo.outside() / "away", "away");
  stdfs::rename(away, repo.outside() / "away-unmounted");

  EXPECT_EQ(wt::list_orphans(ctx, repo.root()), (Orphans{{a, "zelk-replay/claude"}, {b, "zelk-replay/gemini"}}));
  EXPECT_EQ(wt::prune_orphans(ctx, repo.root()), (std::vector<std::string>{"zelk-replay/claude", "zelk-replay/gemini"}));

  EXPECT_TRUE(wt::list_orphans(ctx, repo.root()).empty());
  EXPECT_FALSE(stdfs::exists(a));
  EXPECT_FALSE(stdfs::exists(holder));
  EXPECT_TRUE(stdfs::exists(stdfs::path(other) / "README.md"));
  EXPECT_EQ(branches().find("zelk-replay"), std::string::npos) << branches();
  EXPECT_NE(branches().find("feature/x"), std::string::npos);
  const std::string listed = repo.git({"worktree", "list", "--porcelain"});
  EXPECT_EQ(listed.find("zelk-replay"), std::string::npos) << listed;
  EXPECT_NE(listed.find("feature/x"), std::string::npos) << listed;
  EXPECT_NE(listed.find("worktree " + away + "\n"), std::string::npos) << listed;
}

// A replay kept at the user's request is still a replay worktree, and the
// next pruning removes it.
TEST_F(ReplayOrphanRepo, AKeptReplayWorktreeIsPrunedNextTime) {
  stdfs::path kept_at;
  {
    auto kept = zelk::replay::ReplayWorktree::create(ctx, repo.root(), "codex");
    ASSERT_TRUE(kept) << kept.error().message;
    kept->keep();
    kept_at = kept->path();
  }
  ASSERT_TRUE(stdfs::exists(kept_at));
  EXPECT_EQ(wt::prune_orphans(ctx, repo.root()), (std::vector<std::string>{"zelk-replay/codex"}));
  EXPECT_FALSE(stdfs::exists(kept_at));
  EXPECT_FALSE(stdfs::exists(kept_at.parent_path()));
  EXPECT_EQ(branches().find("zelk-replay"), std::string::npos) << branches();
}

// The user's own checkout on a replay branch (to look at a kept run, say) is
// no leftover: pruning from it, or from inside a linked replay worktree,
// deletes neither checkout.
TEST_F(ReplayOrphanRepo, CheckoutsThePruneRunsInStay) {
  repo.git({"checkout", "-q", "-b", "zelk-replay/inspect"});
  EXPECT_TRUE(wt::list_orphans(ctx, repo.root()).empty());
  EXPECT_TRUE(wt::prune_orphans(ctx, repo.root()).empty());
  EXPECT_TRUE(stdfs::exists(repo.root() / "README.md"));
  EXPECT_EQ(repo.git({"rev-parse", "--abbrev-ref", "HEAD"}), "zelk-replay/inspect");

  const std::string inside = add(repo.outside() / "zelk-replay-here", "zelk-replay/here");
  zelk::repo::Context there = zelk::repo::Context::at(inside);
  there.env = ctx.env;
  EXPECT_EQ(wt::list_orphans(there, inside), (Orphans{{inside, "zelk-replay/here"}}));
  EXPECT_TRUE(wt::prune_orphans(there, inside).empty());
  EXPECT_TRUE(stdfs::exists(stdfs::path(inside) / "README.md"));
  EXPECT_TRUE(wt::prune_orphans(there, stdfs::path(inside) / "sub").empty());
  EXPECT_EQ(wt::prune_orphans(ctx, repo.root()), (std::vector<std::string>{"zelk-replay/here"}));
  EXPECT_FALSE(stdfs::exists(inside));
  EXPECT_TRUE(stdfs::exists(repo.root() / "README.md"));
}

TEST(ReplayOrphans, OutsideARepositoryNothingIsListedOrPruned) {
  zelk_test::TempDir dir("zelk-no-repo");
  stdfs::create_directories(dir / "zelk-replay-x");
  zelk::repo::Context ctx = zelk::repo::Context::at(dir.path());
  ctx.env["PATH"] = "/usr/bin:/bin";
  EXPECT_TRUE(wt::list_orphans(ctx, dir.path()).empty());
  EXPECT_TRUE(wt::prune_orphans(ctx, dir.path()).empty());
  EXPECT_TRUE(stdfs::exists(dir / "zelk-replay-x"));
  // No git at all: the same.
  ctx.env["PATH"] = (dir / "nowhere").string();
  EXPECT_TRUE(wt::list_orphans(ctx, dir.path()).empty());
}

}  // namespace
