// Daemon control judged by the PID-file lock, with this test process as the
// lock holder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <sstream>

#include "host/host_service/host.hpp"
#include "zelk_test/support.hpp"

namespace {

// Judges daemon status, stop and start by whether someone holds the lock on the PID file. Each
// test builds the fixture, which writes this process's PID into a file in a temporary home and
// locks it, so the daemon functions called afterwards find a live holder. Closing the descriptor
// drops the lock but leaves the file, which is how the second test gets a stale one.
struct HeldPidFile {
  zelk_test::TempDir home{"zelk-host-daemon"};
  zelk::repo::Context ctx;
  zelk::host::Paths paths;
  int fd = -1;
  HeldPidFile() {
    ctx.cwd = home.path();
    ctx.env["HOME"] = home.path().string();
    paths = zelk::host::dirs_path(ctx);
    std::filesystem::create_directories(paths.dir);
    zelk_test::write_text(paths.pid(), " " + std::to_string(::getpid()) + " \n");
    // flock belongs to the open file description, so code that opens the file again meets a
    // foreign lock even within this process.
    fd = ::open(paths.pid().c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(::flock(fd, LOCK_EX), 0);
  }
  ~HeldPidFile() { ::close(fd); }
  std::string status() const {
    std::ostringstream out, err;
    zelk::host::daemon_status(ctx, {out, err, false});
    return out.str();
  }
};

TEST(HostDaemon, StatusShowsTheHolderAndTheLastFiveLogLines) {
  HeldPidFile held;
  EXPECT_EQ(zelk::host::read_running_pid(held.paths), ::getpid());
  const std::string head = "  ● Mothership daemon is running (PID " + std::to_string(::getpid()) + ")\n  • Logs: " +
                           held.paths.log().string() + "\n";
  EXPECT_EQ(held.status(), head);  // no log at all
  zelk_test::write_text(held.paths.log(), "");
  EXPECT_EQ(held.status(), head);  // an empty one: no heading either
  // The carriage return after "a" must be gone from the status text.
  zelk_test::write_text(held.paths.log(), "a\r\nb\nc\n");
  EXPECT_EQ(held.status(), head + "  • Recent log:\n    a\n    b\n    c\n");
  std::string twelve;
  for (int i = 1; i <= 12; ++i) twelve += "line " + std::to_string(i) + "\n";
  zelk_test::write_text(held.paths.log(), twelve);
  EXPECT_EQ(held.status(),
            head + "  • Recent log:\n    line 8\n    line 9\n    line 10\n    line 11\n    line 12\n");
}

TEST(HostDaemon, AFileNobodyHoldsIsNotARunningHost) {
  HeldPidFile held;
  ::close(held.fd);
  // Keeps the destructor from closing a number that a later open may have reused.
  held.fd = -1;
  EXPECT_FALSE(zelk::host::read_running_pid(held.paths));
  std::ostringstream out, err;
  // The file still names this test, so a stop that went by the number alone would signal the test
  // itself.
  EXPECT_FALSE(zelk::host::stop_daemon(held.ctx, {out, err, false}));
  EXPECT_EQ(out.str(), "  ℹ No running mothership found\n");
  EXPECT_EQ(held.status(), "  ● Mothership is not running\n");
}

TEST(HostDaemon, StartingBesideAHolderIsRefusedAndLeavesItsFile) {
  HeldPidFile held;
  std::ostringstream out, err;
  auto second = zelk::host::open_mothership(held.ctx, {0, false, true}, {out, err, false});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message,
            "Mothership is already running (PID " + std::to_string(::getpid()) + "). Use `zelk host stop` first.");
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(std::filesystem::exists(held.paths.pid()));
  EXPECT_FALSE(std::filesystem::exists(held.paths.db()));  // nothing opened for a refused start
}

}  // namespace
