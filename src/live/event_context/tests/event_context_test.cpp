/*
 * Checks the event context's answers against a table of remote URLs, a git repository and contexts
 * with a directory, environment or clock set by hand. The git test takes one repository through
 * its states in order, from no commit over a new branch to a detached HEAD, so each check relies
 * on the commands before it.
 */
#include <gtest/gtest.h>

#include "live/event_context/event_context.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace ec = zelk::event_context;

zelk::repo::Context at(const std::filesystem::path& dir) {
  zelk::repo::Context c;
  c.cwd = dir;
  return c;
}

TEST(EventContextRepoName, RemoteUrlsBecomeOwnerAndName) {
  struct Case {
    std::string url, want;
  } cases[] = {
      {"git@github.com:acme/widgets.git", "acme/widgets"},
      {"https://github.com/acme/widgets.git", "acme/widgets"},
      {"https://github.com/acme/widgets/", "acme/widgets/"},
      {"https://gitlab.example/group/sub/proj.git.git", "sub/proj"},
      {"ssh://host/srv/repos/app", "repos/app"},
      {"justaname.git", "justaname.git"},
      {"local", "local"},
  };
  for (const Case& c : cases) EXPECT_EQ(ec::name_of_remote(c.url), c.want) << c.url;
}

TEST(EventContextGit, BranchUserAndNameFromTheRepositoryAroundTheDirectory) {
  zelk_test::GitRepo repo;
  std::filesystem::create_directories(repo.root() / "deep/down");
  // Two levels below the root, so every answer from this context needs the upward search.
  const auto inside = at(repo.root() / "deep/down");
  EXPECT_EQ(ec::current_branch(inside), "main") << "a branch without commits is still named";
  EXPECT_EQ(ec::repo_name(inside), "local");
  repo.git({"config", "user.name", "Ada L"});
  EXPECT_EQ(ec::git_user(inside), "Ada L");
  repo.git({"remote", "add", "origin", "git@github.com:acme/widgets.git"});
  EXPECT_EQ(ec::repo_name(inside), "acme/widgets");

  repo.write("a.txt", "a\n");
  repo.git({"add", "a.txt"});
  // From here HEAD resolves to a commit, so the branch name no longer depends on reading the HEAD
  // file; detaching below needs a commit as well.
  repo.git({"commit", "-qm", "one"});
  repo.git({"checkout", "-q", "-b", "feature/x"});
  EXPECT_EQ(ec::current_branch(inside), "feature/x");
  repo.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(ec::current_branch(inside), "HEAD");

  zelk_test::TempDir outside;
  auto none = at(outside.path());
  // Without a repository there is no user.name to ask for, which leaves USER as the next source.
  none.env["USER"] = "fallback-user";
  EXPECT_EQ(ec::current_branch(none), "unknown");
  EXPECT_EQ(ec::repo_name(none), "local");
  EXPECT_EQ(ec::git_user(none), "fallback-user");
}

TEST(EventContextTime, ClockBeforeTheEpochReadsZero) {
  zelk::repo::Context c;
  c.clock = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(-5)); };
  EXPECT_EQ(ec::now_ms(c), 0u);
  c.clock = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123)); };
  EXPECT_EQ(ec::now_ms(c), 1700000000123u);
}

}  // namespace
