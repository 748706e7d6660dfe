#include <gtest/gtest.h>

#include <fstream>

#include "zelk/repo.hpp"
#include "zelk_test/support.hpp"

namespace zelk::repo {
namespace {

namespace stdfs = std::filesystem;

TEST(RepoLayout, NamesLieUnderTheRootsZelkDirectory) {
  const Layout l("/r");
  EXPECT_EQ(l.dir(), stdfs::path("/r/.zelk"));
  EXPECT_EQ(l.intent_log(), stdfs::path("/r/.zelk/intent_log.jsonl"));
  EXPECT_EQ(l.function_history(), stdfs::path("/r/.zelk/function_history"));
  EXPECT_EQ(l.quarantine_events(), stdfs::path("/r/.zelk/quarantine/events.jsonl"));
  EXPECT_EQ(l.context_slice_cache(), stdfs::path("/r/.zelk/cache/context_slices"));
  EXPECT_EQ(l.worktree_state("feature"), stdfs::path("/r/.zelk/worktrees/feature"));
}

TEST(RepoLayout, RootIsTheNearestGitElseTheNearestZelk) {
  zelk_test::TempDir tmp("zelk-repo-test");
  const stdfs::path t = tmp.path();
  auto dir = [&](const stdfs::path& p) { stdfs::create_directories(t / p); };
  dir("git/.git");
  dir("git/a/b/.zelk");  // a .zelk inside a git checkout does not make a root
  dir("wt/sub");
  std::ofstream(t / "wt/.git") << "gitdir: /elsewhere\n";  // a linked worktree's .git file
  dir("zelk/.zelk");
  dir("zelk/x/y");
  dir("nested/.zelk");
  dir("nested/in/.zelk");
  dir("link/sub");
  stdfs::create_directory_symlink("/nonexistent", t / "link/.git");  // a dangling link counts, unfollowed
  dir("none/deep");

  struct Case {
    stdfs::path start;
    std::optional<stdfs::path> root;
  };
  const std::vector<Case> cases = {
      {"git", "git"},          {"git/a/b", "git"},      {"git/a/b/", "git"}, {"wt/sub", "wt"},
      {"zelk/x/y", "zelk"},    {"nested/in", "nested/in"}, {"link/sub", "link"},
  };
  for (const auto& c : cases) {
    auto found = find_root(t / c.start, "/unused");
    ASSERT_TRUE(found) << c.start;
    EXPECT_EQ(*found, t / *c.root) << c.start;
    // A relative start is taken from the given directory, not the process's.
    EXPECT_EQ(find_root(c.start, t), found) << c.start;
  }
  // Nothing around a directory outside every repository (the temporary
  // directory itself lies outside any checkout on CI).
  auto none = find_root(t / "none/deep", "/");
  if (none) {
    EXPECT_FALSE(none->string().starts_with(t.string())) << *none;
  }

  const Context at = Context::at(t / "git/a");
  EXPECT_EQ(at.cwd, t / "git/a");
  EXPECT_EQ(at.root, t / "git");
  EXPECT_FALSE(at.home);
  EXPECT_FALSE(at.var("PATH"));
}

TEST(RepoContext, VariablesAndClockAreTheContextsOwn) {
  Context c = Context::at("/");
  c.env["ZELK_X"] = "";
  EXPECT_EQ(c.var("ZELK_X"), "");
  EXPECT_FALSE(c.var("ZELK_Y"));
  const auto fixed = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  c.clock = [&] { return fixed; };
  EXPECT_EQ(c.now(), fixed);

  zelk_test::ScopedEnv set("ZELK_REPO_CONTEXT_TEST", "yes");
  const Context process = Context::from_process();
  EXPECT_EQ(process.var("ZELK_REPO_CONTEXT_TEST"), "yes");
  EXPECT_EQ(process.cwd, stdfs::current_path());
}

}  // namespace
}  // namespace zelk::repo
