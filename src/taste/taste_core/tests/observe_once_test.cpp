// A commit is observed once, however many hooks observe it at the same time.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "taste/taste_core/taste.hpp"
#include "zelk/git.hpp"
#include "zelk_test/support.hpp"

namespace {

// Forks six processes that observe the same commit, waits for all of them, then counts the log
// lines. Every child must exit with 0, so finding the commit already observed has to count as
// success, not as an error. The committed file has four indented lines, enough for one finding.
TEST(TasteObserve, ConcurrentObserversOfOneCommitRecordItOnce) {
  zelk_test::GitRepo repo;
  repo.write("src/app.py", "def a():\n    x = 1\n    y = 2\n    z = 3\n    return x + y + z\n");
  repo.git({"add", "."});
  repo.git({"commit", "-qm", "app"});
  const std::string head = repo.git({"rev-parse", "HEAD"});
  std::vector<pid_t> kids;
  for (int i = 0; i < 6; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child opens its own repository handle and leaves through _exit, so the objects copied
    // from the parent are not destroyed here.
    if (pid == 0) {
      auto r = zelk::git::open(repo.root());
      if (!r) ::_exit(2);
      auto n = zelk::taste::observe_commit(r->get(), head, "human", std::nullopt, 100);
      ::_exit(n ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t k : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(k, &status, 0), k);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string log = zelk_test::read_text(zelk::taste::observations_path(repo.root()));
  const auto lines = std::count(log.begin(), log.end(), '\n');
  EXPECT_EQ(lines, 1) << log;  // the one formatting finding, once
}

}  // namespace
