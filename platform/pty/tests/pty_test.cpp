#include "zelk/pty.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

std::vector<std::string> env_with_path() {
  const char* path = std::getenv("PATH");
  return {std::string("PATH=") + (path ? path : "/usr/bin:/bin")};
}

// Reads the terminal until `want` shows up or the output ends.
std::string read_until(int master, const std::string& want) {
  std::string seen;
  char buf[4096];
  while (seen.find(want) == std::string::npos) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  return seen;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Dead or a zombie: a zombie still answers kill(pid, 0); its state in /proc tells.
bool ended(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = std::fopen(path, "r");
  if (!f) return true;
  char state = 0;
  int ignored_pid = 0;
  char comm[256];
  const int got = std::fscanf(f, "%d %255s %c", &ignored_pid, comm, &state);
  std::fclose(f);
  return got == 3 && state == 'Z';
}

template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return f();
}

TEST(Pty, RunsAProgramAsLeaderOfItsOwnSessionOnTheTerminal) {
  auto pair = zelk::pty::open(30, 100);
  ASSERT_TRUE(pair) << pair.error().message;
  auto child = zelk::pty::spawn(
      {"bash", {"--norc", "-c", "echo \"[$(stty size)] [$(ps -o sid= -p $$ | tr -d ' ')] [$$] [$(trap -p INT)] [$PWD]\""},
       env_with_path(), "/tmp"},
      pair->slave.get());
  ASSERT_TRUE(child) << child.error().message;
  pair->slave.reset();
  const pid_t pid = (*child)->pid();
  const std::string want = "[30 100] [" + std::to_string(pid) + "] [" + std::to_string(pid) + "] [] [/tmp]";
  EXPECT_NE(read_until(pair->master.get(), want).find(want), std::string::npos);
  (*child)->reap_when_exited();
  EXPECT_TRUE((*child)->reaped());
  EXPECT_FALSE(alive(pid));  // collected: no zombie left
}

TEST(Pty, ResizeAndMissingPrograms) {
  auto pair = zelk::pty::open(24, 80);
  ASSERT_TRUE(pair);
  EXPECT_TRUE(zelk::pty::resize(pair->master.get(), 50, 132));
  EXPECT_FALSE(zelk::pty::resize(-1, 1, 1));
  auto missing = zelk::pty::spawn({"no-such-program-anywhere", {}, env_with_path(), "/"}, pair->slave.get());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
  auto bad_dir = zelk::pty::spawn({"true", {}, env_with_path(), "/no/such/dir"}, pair->slave.get());
  ASSERT_FALSE(bad_dir);
  EXPECT_EQ(bad_dir.error().message, "No such file or directory");
}

TEST(PtyReap, HangsUpTheGroupThenKillsWhatIgnoredIt) {
  auto pair = zelk::pty::open(24, 80);
  ASSERT_TRUE(pair);
  // The leader ends on the hang-up; a member of its group ignores it.
  auto child = zelk::pty::spawn(
      {"bash", {"--norc", "-c", "(trap '' HUP; echo member $BASHPID; exec sleep 600) & wait"}, env_with_path(), "/"},
      pair->slave.get());
  ASSERT_TRUE(child);
  pair->slave.reset();
  const std::string seen = read_until(pair->master.get(), "\n");
  const auto at = seen.find("member ");
  ASSERT_NE(at, std::string::npos) << seen;
  const pid_t member = std::stoi(seen.substr(at + 7));
  const auto start = std::chrono::steady_clock::now();
  zelk::pty::hangup_and_reap(*child);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);  // returns at once
  EXPECT_TRUE(eventually([&] { return (*child)->reaped(); }));
  // The member survives the hang-up and goes with the kill about 400 ms later.
  EXPECT_TRUE(eventually([&] { return ended(member); }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 350ms);
}

TEST(PtyReap, AChildInOurOwnGroupIsKilledAloneAndAnEndedOneIsLeftBe) {
  // Not on a terminal, not a group of its own: the direct kill, never a group signal.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::pause();
    ::_exit(0);
  }
  auto child = std::make_shared<zelk::pty::Child>(pid);
  zelk::pty::hangup_and_reap(child);
  EXPECT_TRUE(eventually([&] { return child->reaped(); }));
  EXPECT_FALSE(alive(pid));
  // Already collected: nothing is signalled again.
  zelk::pty::hangup_and_reap(child);
  zelk::pty::reap_in_background(child);
  EXPECT_TRUE(child->try_reap());
}

// At the end of the program no later kill is left to run: the call itself
// ends a program ignoring the hang-up and a group member that ignores it,
// and collects both leaders before it returns.
TEST(PtyReap, EndingAllChildrenKillsWhatIgnoresTheHangUpBeforeReturning) {
  auto pair_a = zelk::pty::open(24, 80);
  auto pair_b = zelk::pty::open(24, 80);
  ASSERT_TRUE(pair_a && pair_b);
  auto stubborn = zelk::pty::spawn(
      {"bash", {"--norc", "-c", "trap '' HUP; echo ready; while :; do sleep 0.1; done"}, env_with_path(), "/"},
      pair_a->slave.get());
  auto leader = zelk::pty::spawn(
      {"bash", {"--norc", "-c", "(trap '' HUP; echo member $BASHPID; exec sleep 600) & wait"}, env_with_path(), "/"},
      pair_b->slave.get());
  ASSERT_TRUE(stubborn && leader);
  pair_a->slave.reset();
  pair_b->slave.reset();
  ASSERT_NE(read_until(pair_a->master.get(), "ready").find("ready"), std::string::npos);
  const std::string seen = read_until(pair_b->master.get(), "\n");
  const auto at = seen.find("member ");
  ASSERT_NE(at, std::string::npos) << seen;
  const pid_t member = std::stoi(seen.substr(at + 7));
  const pid_t stubborn_pid = (*stubborn)->pid();

  const auto start = std::chrono::steady_clock::now();
  zelk::pty::end_all_children(200ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE((*stubborn)->reaped());
  EXPECT_TRUE((*leader)->reaped());
  EXPECT_FALSE(alive(stubborn_pid));
  EXPECT_TRUE(eventually([&] { return ended(member); })) << "the member that ignored the hang-up lives on";
  // Nothing is left to end: a second call returns at once.
  const auto again = std::chrono::steady_clock::now();
  zelk::pty::end_all_children(200ms);
  EXPECT_LT(std::chrono::steady_clock::now() - again, 150ms);
}

}  // namespace
