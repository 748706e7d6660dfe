// `zelk init`'s autostart of the watcher daemon, end to end: the built binary starts itself as
// `zelk daemon` in the repository, finds that daemon on a second run and leaves it alone. The
// test ends every daemon it caused, waiting on the process itself, so none outlives it.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "zelk_run.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk_e2e::Env;

// The process with the id, ended on scope exit: SIGKILL, then a wait on a descriptor of the
// process (not our child, so no waitpid) until it has exited.
class Reaped {
 public:
  explicit Reaped(pid_t pid) : pid_(pid), fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  ~Reaped() { end(); }
  Reaped(const Reaped&) = delete;
  Reaped& operator=(const Reaped&) = delete;
  // True once the process is gone (a descriptor that could not be had means it already was).
  bool end() {
    if (fd_ < 0) return true;
    ::kill(pid_, SIGKILL);
    pollfd p{fd_, POLLIN, 0};
    const bool gone = ::poll(&p, 1, 60'000) == 1;
    ::close(fd_);
    fd_ = -1;
    return gone;
  }
  bool watched() const { return fd_ >= 0; }

 private:
  pid_t pid_;
  int fd_;
};

std::string proc_text(pid_t pid, const char* what) {
  return zelk_test::read_text(stdfs::path("/proc") / std::to_string(pid) / what);
}

TEST(CliInitDaemonE2E, InitStartsOneWatcherDaemonAndLeavesARunningOneAlone) {
  zelk_test::GitRepo repo;
  repo.write("a.py", "def a():\n    return 1\n");
  repo.git({"add", "."});
  repo.git({"commit", "-qm", "base"});
  const Env allowed = {{"ZELK_NO_DAEMON", " no "}};  // trimmed "no" allows it

  auto first = zelk_e2e::run_zelk({"init", "--agents", "none"}, repo.root(), repo.home(), allowed);
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  std::smatch m;
  const std::regex started("  ⚙️  Starting Zelk watcher daemon\\.\\.\\.\n"
                           "    ✓ Watcher daemon started \\(PID: ([0-9]+)\\)\\. Every file save is now tracked\\.\n"
                           "    ↳ Snapshots stored in \\.zelk/snapshots/\\. Rewind will work even without commits\\.\n");
  ASSERT_TRUE(std::regex_search(first.out, m, started)) << first.out;
  const pid_t pid = static_cast<pid_t>(std::stol(m[1].str()));
  Reaped daemon(pid);
  ASSERT_TRUE(daemon.watched()) << "the reported process " << pid << " is not running";
  // It is this very program, run as `daemon` in the repository.
  EXPECT_EQ(proc_text(pid, "cmdline"), std::string(ZELK_BIN) + '\0' + "daemon" + '\0');
  std::error_code ec;
  EXPECT_TRUE(stdfs::equivalent(stdfs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec), repo.root()));
  // Its own session: a signal to the terminal's process group does not reach it.
  EXPECT_EQ(::getsid(pid), pid);

  // A second init finds it and starts no other.
  auto again = zelk_e2e::run_zelk({"init", "--agents", "none"}, repo.root(), repo.home(), allowed);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.out.find("  ⚙️  Zelk watcher daemon already running here (PID: " + std::to_string(pid) +
                           ") — leaving it alone.\n    ↳ Snapshots stored in .zelk/snapshots/."),
            std::string::npos)
      << again.out;
  EXPECT_EQ(again.out.find("Starting Zelk watcher daemon"), std::string::npos) << again.out;

  // Switched off, no daemon is looked for or started.
  ASSERT_TRUE(daemon.end());
  auto off = zelk_e2e::run_zelk({"init", "--agents", "none"}, repo.root(), repo.home(), {{"ZELK_NO_DAEMON", "yes"}});
  ASSERT_EQ(off.exit_code, 0) << off.err;
  EXPECT_NE(off.out.find("  ⚙️  Watcher daemon not started — ZELK_NO_DAEMON is set.\n"), std::string::npos) << off.out;
  EXPECT_EQ(off.out.find("PID"), std::string::npos) << off.out;
}

}  // namespace
