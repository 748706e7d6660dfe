/*
 * Checks the order and the logging of shutdown, and the order of startup steps. Real shell
 * children are started, one of them deaf to SIGTERM, and stopped either by the local terminate
 * function or through the program's child table. A teardown takes the tracked children out of
 * their table, stops them and reports to Log, whose lines the tests compare word for word. Because
 * the table is emptied when taken, a second teardown has nothing to do. The last test covers
 * SetupHook, which runs named steps in a fixed order.
 */
#include "lifecycle/teardown.hpp"
#include "lifecycle/reaper_seam.hpp"
#include "zelk/child_reaper.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include <gtest/gtest.h>

namespace zelk_shell::lifecycle {
namespace {

// Starts `sh -c script` and waits until it reports that it is ready, so the
// signal the test sends finds its trap in place.
pid_t start_shell(const char* script) {
  // The child gets the write end as descriptor 3, and its script writes a line there once its trap
  // is set.
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(ready[1], 3);
    ::execl("/bin/sh", "sh", "-c", script, nullptr);
    ::_exit(127);
  }
  ::close(ready[1]);
  char c;
  // The parent closed its own write end first, so a child that dies before writing gives end of
  // file, and the read returns 0 instead of hanging.
  EXPECT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  return pid;
}

// Whether the child ended within `ms`, reaping it.
bool ended_within(pid_t pid, int ms) {
  // A pidfd turns readable when its process ends, so poll can wait with a time limit, which a
  // plain waitpid cannot. A failed open is taken to mean that the process is gone.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return true;
  pollfd p{fd, POLLIN, 0};
  const bool ended = ::poll(&p, 1, ms) == 1;
  ::close(fd);
  // Waiting only after the end is known keeps this from blocking. Reaping also frees the pid, so a
  // later kill with signal 0 fails.
  if (ended) ::waitpid(pid, nullptr, 0);
  return ended;
}

// Sends SIGTERM, allows 300 ms, then sends SIGKILL and allows 5 s. The stubborn child therefore
// costs the full 300 ms and yields ended_after_kill, while the polite one yields ended_after_term.
StopOutcome terminate(std::uint32_t pid) {
  const auto p = static_cast<pid_t>(pid);
  // The pid 4194304 in the tables ends here, since no such process exists to signal.
  if (::kill(p, SIGTERM) != 0) return StopOutcome::already_gone;
  if (ended_within(p, 300)) return StopOutcome::ended_after_term;
  ::kill(p, SIGKILL);
  return ended_within(p, 5000) ? StopOutcome::ended_after_kill : StopOutcome::survived_kill;
}

// The tests pass this through std::ref: the mutex makes it impossible to copy, and the lines must
// be readable after the teardown.
struct Log {
  std::mutex m;
  std::vector<std::string> lines;
  void operator()(Level level, const std::string& message, const zelk::Json& fields) {
    std::lock_guard lock(m);
    lines.push_back(std::string(level == Level::warning ? "warn " : "info ") + message + " " + fields.dump());
  }
};

TEST(Teardown, RunsItsStepsInOrderAndSkipsThoseNotPluggedIn) {
  std::vector<std::string> order;
  TeardownSteps s;
  s.ide_bridge_shutdown = [&] { order.push_back("ide"); };
  s.telemetry_on_shutdown = [&] { order.push_back("telemetry"); };
  s.terminals_kill_all = [&] { order.push_back("terminals"); };
  s.live_sessions_shutdown = [&] { order.push_back("live"); };
  // The result names the steps that ran, so those left unset do not appear. The names are the
  // teardown's own labels, not the words pushed by the callbacks.
  EXPECT_EQ(teardown(s), (std::vector<std::string>{"telemetry", "terminals", "live sessions", "ide bridge"}));
  EXPECT_EQ(order, (std::vector<std::string>{"telemetry", "terminals", "live", "ide"}));
}

TEST(Teardown, TwiceWithAChildThatIgnoresTerminate) {
  const pid_t stubborn = start_shell("trap '' TERM; echo >&3; exec 3>&-; while :; do :; done");
  // The exec replaces the shell with sleep under the same pid, so SIGTERM reaches sleep directly
  // and ends it.
  const pid_t polite = start_shell("echo >&3; exec 3>&-; exec sleep 1000");
  std::vector<TrackedChild> table = {{static_cast<std::uint32_t>(stubborn), "stubborn"},
                                     {static_cast<std::uint32_t>(polite), "polite"},
                                     {4194304u, "gone"}};  // above every pid the kernel hands out
  Log log;
  TeardownSteps s;
  // std::exchange hands over the table and leaves an empty one in its place, which is what makes
  // the second teardown silent.
  s.take_tracked = [&] { return std::exchange(table, {}); };
  s.terminate_tree = terminate;
  s.log = std::ref(log);
  teardown(s);
  // Children are reported in ascending pid order. The kernel may wrap its pid counter between the
  // two forks, so the expected lines are built from the smaller and larger pid, not from the order
  // of starting.
  const auto lo = std::min(stubborn, polite);
  const auto hi = std::max(stubborn, polite);
  const std::string lo_what = lo == stubborn ? "stubborn" : "polite";
  const std::string hi_what = hi == stubborn ? "stubborn" : "polite";
  // The child that was already gone gets no line and is left out of the count, so three table
  // entries give a count of 2.
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "info stopped a child at shutdown {\"pid\":" + std::to_string(lo) + ",\"what\":\"" + lo_what + "\"}",
                           "info stopped a child at shutdown {\"pid\":" + std::to_string(hi) + ",\"what\":\"" + hi_what + "\"}",
                           "info stopped children at quit {\"count\":2}"}));
  EXPECT_NE(::kill(stubborn, 0), 0);
  EXPECT_NE(::kill(polite, 0), 0);
  // The second run finds the table empty and logs nothing.
  teardown(s);
  EXPECT_EQ(log.lines.size(), 3u);
}

// The program's teardown on the table of tracked children: the child that
// ignores SIGTERM is stopped by the kill that follows, one already gone is
// passed over, and a second run finds the table empty.
TEST(Teardown, TrackedChildrenAreStoppedThroughTheChildTable) {
  const pid_t stubborn = start_shell("trap '' TERM; echo >&3; exec 3>&-; while :; do :; done");
  zelk::child_reaper::track(static_cast<std::uint32_t>(stubborn), "stubborn");
  zelk::child_reaper::track(4194304u, "gone");  // above every pid the kernel hands out
  Log log;
  TeardownSteps s;
  // This supplies the taking and stopping of children from the shared child table, in place of the
  // hand-written callbacks of the test above.
  plug_child_reaper(s);
  s.log = std::ref(log);
  teardown(s);
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "info stopped a child at shutdown {\"pid\":" + std::to_string(stubborn) + ",\"what\":\"stubborn\"}",
                           "info stopped children at quit {\"count\":1}"}));
  // Stopped but left for its parent to reap.
  EXPECT_TRUE(ended_within(stubborn, 0));
  teardown(s);
  EXPECT_EQ(log.lines.size(), 2u);
}

TEST(Teardown, AChildThatOutlivesTheKillIsWarnedAboutAndCounted) {
  std::vector<TrackedChild> table = {{7, "zombie-ish"}};
  Log log;
  TeardownSteps s;
  s.take_tracked = [&] { return std::exchange(table, {}); };
  // The outcome is faked, so pid 7 is never signalled. A child that survives still adds to the
  // final count.
  s.terminate_tree = [](std::uint32_t) { return StopOutcome::survived_kill; };
  s.log = std::ref(log);
  teardown(s);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"warn child outlived SIGKILL at shutdown {\"pid\":7,\"what\":\"zombie-ish\"}",
                                                 "info stopped children at quit {\"count\":1}"}));
}

}  // namespace
}  // namespace zelk_shell::lifecycle

#include "lifecycle/setup_hook.hpp"

namespace zelk_shell::lifecycle {
namespace {

TEST(SetupHook, PluggedStepsRunInTheFixedOrderWhateverTheOrderOfPlugging) {
  SetupHook hook;
  std::vector<std::string> order;
  // The name is captured by value because the callbacks run later, in hook.run(), when the loop
  // variable no longer exists.
  for (auto name : {"telemetry", "deep links", "menu events", "transcript backfill", "watchdog"})
    EXPECT_TRUE(hook.plug(name, [&order, name] { order.emplace_back(name); }));
  // A name outside the fixed list is refused, so a misspelt step shows up when it is plugged and
  // not as a step that silently never runs.
  EXPECT_FALSE(hook.plug("no such step", [] {}));
  const std::vector<std::string> expected = {"menu events", "deep links", "watchdog", "telemetry", "transcript backfill"};
  // Only the five plugged steps are returned, out of the 23 names that the hook knows.
  EXPECT_EQ(hook.run(), expected);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(setup_step_names().size(), 23u);
  EXPECT_TRUE(load_app_settings().hud_enabled);
}

}  // namespace
}  // namespace zelk_shell::lifecycle
