#include "zelk/proc.hpp"
#include "zelk/proc_spawn.hpp"
#include "zelk_test/support.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace zp = zelk::proc;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

namespace {

zp::Output run_ok(zp::Command c) {
  auto r = zp::run(c);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return r.value_or(zp::Output{});
}

zp::Command cmd(std::string program, std::vector<std::string> args = {}) {
  zp::Command c;
  c.program = std::move(program);
  c.args = std::move(args);
  return c;
}

zp::Command sh(std::string script) { return cmd("sh", {"-c", std::move(script)}); }

zp::Command with_input(zp::Command c, std::string input) {
  c.stdin_data = std::move(input);
  return c;
}

zp::Command with_timeout(zp::Command c, std::chrono::milliseconds t) {
  c.timeout = t;
  return c;
}

// A process that has exited (a zombie awaiting its reaper counts as gone).
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

using zelk_test::TempDir;

}  // namespace

TEST(ProcRun, ExitCodesAndSignals) {
  struct Case {
    std::string script;
    int exit_code;
    int signal;
  };
  const Case cases[] = {
      {"exit 0", 0, 0},
      {"exit 3", 3, 0},
      {"exit 255", 255, 0},
      {"kill -TERM $$", -1, SIGTERM},
      {"kill -KILL $$", -1, SIGKILL},
  };
  for (const Case& c : cases) {
    auto out = run_ok(sh(c.script));
    EXPECT_EQ(out.exit_code, c.exit_code) << c.script;
    EXPECT_EQ(out.signal, c.signal) << c.script;
    EXPECT_FALSE(out.timed_out);
    EXPECT_EQ(out.success(), c.exit_code == 0) << c.script;
  }
}

TEST(ProcRun, CapturesBothStreamsWithoutShellInterpretation) {
  auto out = run_ok(sh("printf 'to out'; printf 'to err' >&2; printf ' more'"));
  EXPECT_EQ(out.out, "to out more");
  EXPECT_EQ(out.err, "to err");

  // Arguments reach the program verbatim: no globbing, quoting or substitution.
  auto echo = run_ok(cmd("printf", {"%s|", "$HOME", "*", "a b", "'q'", ""}));
  EXPECT_EQ(echo.out, "$HOME|*|a b|'q'||");

  // Output far larger than a pipe buffer on both streams at once does not stall.
  auto big = run_ok(sh("head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2"));
  EXPECT_EQ(big.out.size(), 3000000u);
  EXPECT_EQ(big.err.size(), 2000000u);
}

// A cap keeps the first bytes of each stream and reads the rest away: the
// child runs to its end instead of blocking on a full pipe.
TEST(ProcRun, OutputCapKeepsTheFirstBytesOfEachStream) {
  auto c = sh("printf abc; head -c 5000000 /dev/zero; printf xyz >&2; head -c 3000000 /dev/zero >&2; exit 4");
  c.max_output = 1000;
  auto capped = zp::run(c);
  ASSERT_TRUE(capped) << capped.error().message;
  EXPECT_EQ(capped->exit_code, 4);
  ASSERT_EQ(capped->out.size(), 1000u);
  EXPECT_EQ(capped->out.substr(0, 3), "abc");
  ASSERT_EQ(capped->err.size(), 1000u);
  EXPECT_EQ(capped->err.substr(0, 3), "xyz");
  // Under the cap nothing is lost.
  auto small = sh("printf 'short'");
  small.max_output = 1000;
  EXPECT_EQ(run_ok(small).out, "short");
}

TEST(ProcRun, StdinDataAndDevNull) {
  std::string input;
  input.reserve(1 << 20);
  for (int i = 0; input.size() < (1u << 20); ++i) input += std::to_string(i) + "\n";
  auto echoed = run_ok(with_input(cmd("cat"), input));
  EXPECT_EQ(echoed.out, input);

  // Without data the child reads end of file at once instead of waiting.
  auto none = run_ok(with_timeout(cmd("cat"), 5000ms));
  EXPECT_FALSE(none.timed_out);
  EXPECT_EQ(none.out, "");

  // A child that ignores its input and exits does not break the writer.
  auto early = run_ok(with_input(cmd("true"), std::string(4 << 20, 'x')));
  EXPECT_EQ(early.exit_code, 0);
}

TEST(ProcRun, EnvironmentOverridesAndClearing) {
  zelk_test::ScopedEnv inherited("ZELK_PROC_INHERITED", "from-parent");
  zelk_test::ScopedEnv removed("ZELK_PROC_REMOVED", "gone");
  zp::Command c = sh("printf '%s,%s,%s' \"$ZELK_PROC_INHERITED\" \"${ZELK_PROC_REMOVED-unset}\" \"$ZELK_PROC_NEW\"");
  c.env = {{"ZELK_PROC_REMOVED", std::nullopt}, {"ZELK_PROC_NEW", "a=b c"}};
  EXPECT_EQ(run_ok(c).out, "from-parent,unset,a=b c");

  zp::Command cleared = cmd("/usr/bin/env");
  cleared.env = {{"ONLY", "1"}};
  cleared.clear_env = true;
  EXPECT_EQ(run_ok(cleared).out, "ONLY=1\n");

  zp::Command bad_env = cmd("true");
  bad_env.env = {{"A=B", "x"}};
  auto bad = zp::run(bad_env);
  EXPECT_FALSE(bad);
}

TEST(ProcRun, WorkingDirectory) {
  TempDir tmp;
  zp::Command in_dir = cmd("pwd");
  in_dir.cwd = tmp.path();
  auto out = run_ok(in_dir);
  EXPECT_EQ(stdfs::path(out.out.substr(0, out.out.find('\n'))), stdfs::canonical(tmp.path()));

  // A relative program path is taken from the working directory it runs in.
  std::ofstream(tmp.path() / "local.sh") << "#!/bin/sh\necho local\n";
  stdfs::permissions(tmp.path() / "local.sh", stdfs::perms::owner_all);
  zp::Command local = cmd("./local.sh");
  local.cwd = tmp.path();
  EXPECT_EQ(run_ok(local).out, "local\n");

  in_dir.cwd = tmp.path() / "missing";
  auto missing = zp::run(in_dir);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("missing"), std::string::npos) << missing.error().message;
}

TEST(ProcRun, TimeoutKillsTheWholeGroup) {
  TempDir tmp;
  auto pidfile = tmp.path() / "bg.pid";
  auto start = std::chrono::steady_clock::now();
  auto out = run_ok(with_timeout(sh("sleep 30 & echo $! > " + pidfile.string() + "; sleep 30"), 300ms));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(out.timed_out);
  EXPECT_FALSE(out.success());
  EXPECT_EQ(out.signal, SIGKILL);
  EXPECT_LT(took, 2s);

  // The background sleeper went down with its group: its pidfd turns readable
  // when it ends (or it is gone already).
  std::ifstream in(pidfile);
  pid_t bg = 0;
  ASSERT_TRUE(in >> bg);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, bg, 0));
  if (pidfd >= 0) {
    pollfd ended{pidfd, POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, 5000), 1) << "background child " << bg << " survived";
    ::close(pidfd);
  } else {
    EXPECT_EQ(errno, ESRCH);
  }
  EXPECT_TRUE(process_gone(bg));

  // A child that finishes first is not marked as timed out.
  auto quick = run_ok(with_timeout(cmd("true"), 5000ms));
  EXPECT_FALSE(quick.timed_out);
  EXPECT_TRUE(quick.success());
}

// A cancel flag that turns true while the child runs ends the whole group at
// once, long before its own end; the flag is raised once the child has said
// (through a FIFO) that its background sleeper is started.
TEST(ProcRun, CancelKillsTheWholeGroupAtOnce) {
  TempDir tmp;
  auto pidfile = tmp.path() / "bg.pid";
  auto fifo = tmp.path() / "started";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> cancel{false};
  std::thread raiser([&] {
    std::ifstream started(fifo);  // opens once the child opens it for writing
    std::string line;
    std::getline(started, line);
    cancel = true;
  });
  zp::Command c = sh("sleep 30 & echo $! > " + pidfile.string() + "; echo up > " + fifo.string() + "; sleep 30");
  c.cancel = &cancel;
  c.timeout = 60s;
  auto start = std::chrono::steady_clock::now();
  auto out = run_ok(c);
  auto took = std::chrono::steady_clock::now() - start;
  raiser.join();
  EXPECT_TRUE(out.cancelled);
  EXPECT_FALSE(out.timed_out);
  EXPECT_FALSE(out.success());
  EXPECT_EQ(out.signal, SIGKILL);
  EXPECT_LT(took, 10s);
  std::ifstream in(pidfile);
  pid_t bg = 0;
  ASSERT_TRUE(in >> bg);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, bg, 0));
  if (pidfd >= 0) {
    pollfd ended{pidfd, POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, 5000), 1) << "background child " << bg << " survived";
    ::close(pidfd);
  }

  // A flag that stays false changes nothing.
  std::atomic<bool> never{false};
  zp::Command quick = cmd("true");
  quick.cancel = &never;
  auto done = run_ok(quick);
  EXPECT_FALSE(done.cancelled);
  EXPECT_TRUE(done.success());
}

// A poll that fails leaves no deadline to keep: the runner ends the child and
// reports the failure instead of waiting for it without one.
TEST(ProcRun, FailingPollEndsTheChildAndIsAnError) {
  zp::detail::set_poll_for_testing([](pollfd*, nfds_t, int) {
    errno = ENOMEM;
    return -1;
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = zp::run(with_timeout(cmd("sleep", {"30"}), 60000ms));
  zp::detail::set_poll_for_testing(nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "failed to wait for sleep: Cannot allocate memory");
  EXPECT_TRUE(run_ok(cmd("true")).success());
}

TEST(ProcRun, StartFailures) {
  TempDir tmp;
  auto plain = tmp.path() / "not-executable";
  std::ofstream(plain) << "echo hi\n";
  struct Case {
    std::string program;
    std::string message;
  };
  const Case cases[] = {
      {"zelk-no-such-program-xyz", "failed to start zelk-no-such-program-xyz: No such file or directory"},
      {(tmp.path() / "absent").string(), "failed to start " + (tmp.path() / "absent").string() + ": No such file or directory"},
      {plain.string(), "failed to start " + plain.string() + ": Permission denied"},
      {"", "failed to start : No such file or directory"},
  };
  for (const Case& c : cases) {
    auto r = zp::run(cmd(c.program));
    ASSERT_FALSE(r) << c.program;
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(ProcRun, ParallelRunsKeepTheirOwnOutput) {
  std::vector<std::thread> threads;
  std::vector<std::string> got(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        auto r = zp::run(with_input(cmd("cat"), std::string(100000, static_cast<char>('a' + t))));
        if (!r || r->out != std::string(100000, static_cast<char>('a' + t))) return;
      }
      got[t] = "ok";
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(got[t], "ok") << "thread " << t;
}

TEST(ProcWhich, FindsExecutablesOnPath) {
  const std::string system = "/usr/bin:/bin";
  auto sh_path = zp::which("sh", system);
  ASSERT_TRUE(sh_path);
  EXPECT_TRUE(sh_path->is_absolute());
  EXPECT_EQ(zp::which("zelk-no-such-program-xyz", system), std::nullopt);
  EXPECT_EQ(zp::which("/bin/sh", system), stdfs::path("/bin/sh"));
  EXPECT_EQ(zp::which("", system), std::nullopt);

  TempDir tmp;
  auto tool = tmp.path() / "mytool";
  std::ofstream(tool) << "#!/bin/sh\necho from-tool\n";
  std::ofstream(tmp.path() / "plainfile") << "x";
  stdfs::permissions(tool, stdfs::perms::owner_all);
  stdfs::create_directory(tmp.path() / "dirtool");
  const std::string with_tmp = tmp.path().string() + ":" + system;
  EXPECT_EQ(zp::which("mytool", with_tmp), tool);
  EXPECT_EQ(zp::which("plainfile", with_tmp), std::nullopt) << "not executable";
  EXPECT_EQ(zp::which("dirtool", with_tmp), std::nullopt) << "a directory";
  // A caller's PATH value, never the process's; unset is the default search path.
  EXPECT_EQ(zp::which("mytool", tmp.path().string()), tool);
  EXPECT_EQ(zp::which("sh", tmp.path().string()), std::nullopt);
  EXPECT_EQ(zp::which("sh", std::nullopt), zp::which("sh", std::string("/bin:/usr/bin")));
  {
    zelk_test::ScopedEnv path("PATH", tmp.path().string());
    EXPECT_EQ(zp::which("mytool", std::string("/bin:/usr/bin")), std::nullopt);
  }

  // run() looks the program up on the PATH the child will get.
  zp::Command tool_cmd = cmd("mytool");
  tool_cmd.env = {{"PATH", with_tmp}};
  auto r = run_ok(tool_cmd);
  EXPECT_EQ(r.out, "from-tool\n");
}

// A child asked for a parent-death signal ends with the thread that started
// it; without one it is left running, reparented. The runner in between is
// a forked copy of this test killed with SIGKILL, as a runner would be.
TEST(ProcRun, ParentDeathSignalEndsTheChildWithItsRunner) {
  struct Case {
    const char* name;
    int signal;
    bool child_survives;
  } cases[] = {{"with SIGKILL asked", SIGKILL, false}, {"with nothing asked", 0, true}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir tmp;
    const auto pidfile = tmp.path() / "child.pid";
    const pid_t runner = ::fork();
    ASSERT_GE(runner, 0);
    if (runner == 0) {
      zp::Command c = sh("echo $$ > " + pidfile.string() + ".tmp; mv " + pidfile.string() + ".tmp " +
                         pidfile.string() + "; exec sleep 60");
      c.parent_death_signal = tc.signal;
      (void)zp::run(c);
      ::_exit(0);
    }
    pid_t child = 0;
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
      std::ifstream in(pidfile);
      if (in >> child) break;
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(child, 0);
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    ASSERT_GE(pidfd, 0);
    ::kill(runner, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(runner, &status, 0), runner);
    pollfd ended{pidfd, POLLIN, 0};
    if (tc.child_survives) {
      EXPECT_EQ(::poll(&ended, 1, 0), 0);
      EXPECT_FALSE(process_gone(child));
      ::kill(child, SIGKILL);
    } else {
      EXPECT_EQ(::poll(&ended, 1, 10000), 1) << "child " << child << " outlived its runner";
    }
    ::close(pidfd);
  }
  // The streaming spawn cannot ask for one and says so rather than start a
  // child without it.
  zp::Command c = cmd("true");
  c.parent_death_signal = SIGKILL;
  EXPECT_FALSE(zelk::proc::spawn(c).has_value());
}
