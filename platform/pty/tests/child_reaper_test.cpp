/*
 * Forks real children and checks how terminate_tree, sweep and TreeGuard stop them. Each child
 * from start pauses until a signal ends it, and each test calls reap afterwards, since the wait
 * status tells which signal did the work. Elapsed time is measured too, because it separates a
 * child that obeyed from one that had to be killed. The sweep test begins by expecting an empty
 * table, so a test must leave nothing tracked behind.
 */
#include "zelk/child_reaper.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace cr = zelk::child_reaper;
using namespace std::chrono_literals;

namespace {

// A child in a group of its own (or not), that ends on SIGTERM or ignores it;
// it reports through a pipe once its dispositions are set.
pid_t start(bool own_group, bool ignore_term) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Both settings precede the byte on the pipe: a SIGTERM sent any earlier could kill a child
    // that is meant to ignore it.
    if (own_group) cr::own_process_group();
    if (ignore_term) ::signal(SIGTERM, SIG_IGN);
    ::close(ready[0]);
    if (::write(ready[1], "r", 1) != 1) ::_exit(3);
    while (true) ::pause();
  }
  ::close(ready[1]);
  char c;
  // The parent's write end is closed by now, so a child that dies early gives end of file: read
  // returns 0 and the check fails instead of hanging.
  EXPECT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  return pid;
}

int reap(pid_t pid) {
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return status;
}

TEST(ChildReaper, OutcomesOfStoppingATree) {
  // To kill, 0 means the caller's own process group, so a signal sent here would hit the test
  // itself.
  EXPECT_EQ(cr::terminate_tree(0), cr::Outcome::not_running);

  // Exited but not reaped: not running, and its owner still reads its status.
  const pid_t done = ::fork();
  if (done == 0) ::_exit(7);
  EXPECT_TRUE(cr::wait_for_exit(static_cast<std::uint32_t>(done), 5s));
  EXPECT_EQ(cr::terminate_tree(static_cast<std::uint32_t>(done)), cr::Outcome::not_running);
  const int status = reap(done);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);

  const pid_t polite = start(true, false);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(cr::terminate_tree(static_cast<std::uint32_t>(polite)), cr::Outcome::terminated);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
  EXPECT_TRUE(WIFSIGNALED(reap(polite)));

  const pid_t stubborn = start(true, true);
  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_EQ(cr::terminate_tree(static_cast<std::uint32_t>(stubborn)), cr::Outcome::killed);
  // The lower bound shows the grace period between SIGTERM and SIGKILL; the polite child above
  // must not be made to wait it out.
  EXPECT_GE(std::chrono::steady_clock::now() - t1, 1400ms);
  EXPECT_EQ(WTERMSIG(reap(stubborn)), SIGKILL);

  // No group of its own: the group signal fails and the process alone is signalled.
  const pid_t shared = start(false, false);
  EXPECT_EQ(cr::terminate_tree(static_cast<std::uint32_t>(shared)), cr::Outcome::terminated);
  EXPECT_EQ(WTERMSIG(reap(shared)), SIGTERM);
}

TEST(ChildReaper, SweepStopsTheTrackedInOrder) {
  EXPECT_TRUE(cr::sweep().empty());
  const pid_t a = start(true, false);
  const pid_t b = start(true, true);
  const pid_t gone = start(true, false);
  cr::track(static_cast<std::uint32_t>(a), "first label");
  cr::track(static_cast<std::uint32_t>(a), "agent child");  // replaces the label
  cr::track(static_cast<std::uint32_t>(b), "port forward");
  cr::track(static_cast<std::uint32_t>(gone), "forgotten");
  cr::forget(static_cast<std::uint32_t>(gone));
  cr::forget(std::nullopt);
  cr::track(std::nullopt, "nothing");
  auto stopped = cr::sweep();
  ASSERT_EQ(stopped.size(), 2u);
  // The order is by pid, not by time of tracking. Pids can wrap around between forks, so the loop
  // tells a from b by pid, not by index.
  EXPECT_LT(stopped[0].pid, stopped[1].pid);
  for (const auto& s : stopped) {
    if (s.pid == static_cast<std::uint32_t>(a)) {
      EXPECT_EQ(s.what, "agent child");
      EXPECT_EQ(s.outcome, cr::Outcome::terminated);
    } else {
      EXPECT_EQ(s.what, "port forward");
      EXPECT_EQ(s.outcome, cr::Outcome::killed);
    }
  }
  EXPECT_TRUE(cr::sweep().empty());  // the table was emptied
  reap(a);
  reap(b);
  // A limit of 0 ms asks about this moment: the forgotten child still runs, so the test has to end
  // it.
  EXPECT_TRUE(cr::wait_for_exit(static_cast<std::uint32_t>(gone), 0ms) == false);
  ::kill(gone, SIGKILL);
  reap(gone);
}

TEST(ChildReaper, GuardStopsTheTreeUnlessDisarmed) {
  const pid_t kept = start(true, false);
  {
    cr::TreeGuard guard(static_cast<std::uint32_t>(kept));
    cr::track(static_cast<std::uint32_t>(kept), "crew loop runner");
    guard.disarm();
  }
  EXPECT_FALSE(cr::wait_for_exit(static_cast<std::uint32_t>(kept), 0ms));
  {
    cr::TreeGuard guard(static_cast<std::uint32_t>(kept));
  }  // dropped armed on this thread: stopped before the drop returns
  EXPECT_TRUE(cr::wait_for_exit(static_cast<std::uint32_t>(kept), 0ms));
  EXPECT_TRUE(cr::sweep().empty());  // and forgotten
  reap(kept);

  const pid_t offloaded = start(true, true);
  std::thread worker;
  {
    cr::TreeGuard guard(static_cast<std::uint32_t>(offloaded),
                        [&](std::function<void()> job) { worker = std::thread(std::move(job)); });
    const auto t0 = std::chrono::steady_clock::now();
    { cr::TreeGuard moved(std::move(guard)); }
    // Stopping this child takes at least the 1400 ms measured above, so a quick return proves the
    // hand-off. The moved-from guard must hand off nothing: assigning to the still joinable worker
    // would call std::terminate.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);  // handed off, not waited for
  }
  // Joined before the reap, because an uncollected pid cannot be reused while the worker may still
  // signal it.
  worker.join();
  EXPECT_EQ(WTERMSIG(reap(offloaded)), SIGKILL);
}

}  // namespace
