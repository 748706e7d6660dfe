// Work worktree paths and taken slugs.
#include <gtest/gtest.h>

#include "env/work_paths/work_paths.hpp"
#include "zelk_test/support.hpp"

namespace {

TEST(WorkPaths, PathsAndTakenSlugs) {
  EXPECT_EQ(zelk::work_paths::paths_for("/src/app", "fix-1"),
            (std::pair<std::filesystem::path, std::string>{"/src/app-work-fix-1", "work/fix-1"}));
  // The root directory has no name and no parent other than itself, so both fallbacks apply.
  EXPECT_EQ(zelk::work_paths::paths_for("/", "x").first, std::filesystem::path("/tmp/repo-work-x"));
  // The byte 0xff is never valid UTF-8, so the name falls back to `repo` while the parent `/src`
  // is kept.
  EXPECT_EQ(zelk::work_paths::paths_for(std::string("/src/\xff"), "x").first, std::filesystem::path("/src/repo-work-x"));

  zelk_test::GitRepo repo;
  repo.write("a", "a");
  repo.git({"add", "a"});
  repo.git({"commit", "-qm", "a"});
  EXPECT_FALSE(zelk::work_paths::slug_taken(repo.root(), "free"));
  // A branch needs the commit made above to point at.
  repo.git({"branch", "work/branched"});
  EXPECT_TRUE(zelk::work_paths::slug_taken(repo.root(), "branched"));
  // Only the directory exists here, without a branch, which is enough.
  std::filesystem::create_directories(zelk::work_paths::paths_for(repo.root(), "dir").first);
  EXPECT_TRUE(zelk::work_paths::slug_taken(repo.root(), "dir"));
}

}  // namespace
