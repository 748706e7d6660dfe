/*
 * Tests finding and mending worktrees whose folder and registration in the repository no longer
 * match. Each test creates a healthy worktree under a temporary home, breaks one side by hand,
 * scans for the damage and then prunes or reattaches. A missing folder counts as a ghost, while a
 * folder whose registration is gone or points elsewhere counts as an orphan. The results are
 * confirmed by scanning again or by asking git itself.
 */
#include "worktree_recover/worktree_recover.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "worktree/worktree.hpp"
#include "zelk_test/support.hpp"

namespace zelk_shell_lib::worktree_recover {
namespace {

namespace stdfs = std::filesystem;
using zelk::Json;

class Recovery : public ::testing::Test {
 protected:
  // A branch for a new worktree needs a commit to start from.
  Recovery() {
    repo.write("a.txt", "a\n");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "base"});
  }
  std::string root() const { return repo.root().string(); }
  // The home is handed to each call, which keeps the worktrees inside the temporary folder and
  // lets a test pass none at all.
  std::optional<std::string> h() const { return home.path().string(); }
  stdfs::path project() const { return *worktree::derudud_root(h()) / worktree::project_id_for(root()); }
  std::string make(const std::string& branch) {
    auto made = worktree::create_derudud_worktree(root(), branch, {}, h());
    // This records a failure without stopping the test, so an empty path is returned instead of
    // reading a missing value.
    EXPECT_TRUE(made) << made.error().message;
    return made ? (*made)["path"].get<std::string>() : "";
  }
  zelk_test::GitRepo repo;
  zelk_test::TempDir home;
};

TEST_F(Recovery, GhostsAreFoundAndPruned) {
  const std::string path = make("gone");
  // The registration under .git/worktrees survives this, which is what makes it a ghost.
  stdfs::remove_all(path);
  auto scan = worktree_scan_lost(root(), h());
  ASSERT_TRUE(scan) << scan.error().message;
  EXPECT_EQ((*scan)["ghosts"].dump(), Json::array({{{"path", path}, {"branch", "gone"}}}).dump());
  EXPECT_EQ((*scan)["scanned_root"], project().string());
  EXPECT_EQ(*worktree_prune_ghosts(root(), h()), 1u);
  EXPECT_EQ((*worktree_scan_lost(root(), h()))["ghosts"].size(), 0u);
  EXPECT_EQ(worktree_scan_lost(root(), std::nullopt).error().message, "HOME not set");
}

TEST_F(Recovery, AnOrphanWhoseRegistrationWasDeletedIsRebuilt) {
  const std::string path = make("feat/x");
  // The reverse damage: the folder and branch remain, but git no longer knows them. The slash in
  // "feat/x" is a hyphen in the registration's name.
  stdfs::remove_all(repo.root() / ".git/worktrees/feat-x");
  // A deletion folder of a removal in progress is not an orphan.
  stdfs::create_directories(project() / ".zelk-delete-12345678/.git");
  auto scan = worktree_scan_lost(root(), h());
  ASSERT_TRUE(scan) << scan.error().message;
  ASSERT_EQ((*scan)["orphans"].size(), 1u);
  EXPECT_EQ((*scan)["orphans"][0].dump(), Json({{"path", path},
                                                {"branch", "feat/x"},
                                                {"reason", "its registration was deleted from the repository"},
                                                {"attachable", true}})
                                              .dump());
  auto r = worktree_reattach(root(), path, h());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->dump(), R"({"method":"reconstructed","branch":"feat/x"})");
  EXPECT_NE(repo.git({"worktree", "list", "--porcelain"}).find("worktree " + path), std::string::npos);
  // An empty status shows that the rebuilt index matches the files, not merely that git lists the
  // worktree again.
  EXPECT_EQ(zelk_test::git(path, {"status", "--porcelain"}).out, "");
  EXPECT_EQ(zelk_test::run("git", {"fsck", "--strict"}, repo.root()).exit_code, 0);
  EXPECT_EQ(worktree_reattach(root(), path, h()).error().message, "already attached \u2014 nothing to do");
  EXPECT_TRUE((*worktree_scan_lost(root(), h()))["orphans"].empty());
}

TEST_F(Recovery, ABrokenLinkIsRepairedAndOutsideFoldersRefused) {
  const std::string path = make("fix");
  // The registration still exists but names another folder, so the link is corrected and the
  // method is "repaired" rather than "reconstructed".
  zelk_test::write_text(repo.root() / ".git/worktrees/fix/gitdir", (repo.outside() / "elsewhere/.git").string() + "\n");
  auto scan = worktree_scan_lost(root(), h());
  ASSERT_TRUE(scan);
  ASSERT_EQ((*scan)["orphans"].size(), 1u);
  EXPECT_EQ((*scan)["orphans"][0]["reason"], "its link to the repository broke");
  auto r = worktree_reattach(root(), path, h());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->dump(), R"({"method":"repaired","branch":"fix"})");
  zelk_test::TempDir elsewhere;
  // Having a .git inside is not enough; this folder lies outside the project's own worktree folder
  // and is refused.
  stdfs::create_directories(elsewhere / ".git");
  auto refused = worktree_reattach(root(), elsewhere.path().string(), h());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("refusing to attach ")) << refused.error().message;
}

}  // namespace
}  // namespace zelk_shell_lib::worktree_recover
