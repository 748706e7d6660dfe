#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "live/live_cmd/live_cmd.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace lc = zelk::live_cmd;

// A recorded id that names some other process (here a `sleep`, as a reused
// id would) is never signalled; the stale record goes.
TEST(LiveStop, OnlyThisCheckoutsOwnProcessesAreStopped) {
  zelk_test::TempDir dir;
  zelk::repo::Context ctx;
  ctx.cwd = dir.path();
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    ::execlp("sleep", "sleep", "300", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  zelk_test::write_text(lc::live_pid_file(dir.path()), std::to_string(other));
  zelk_test::write_text(lc::daemon_pid_file(dir.path()), "1");
  std::ostringstream out, err;
  EXPECT_EQ(lc::stop(ctx, {out, err, false}), 0u);
  EXPECT_EQ(out.str(), "✓ Zelk Live stopped (nothing was running here)\n");
  EXPECT_EQ(::kill(other, 0), 0) << "the other process still runs";
  EXPECT_FALSE(std::filesystem::exists(lc::live_pid_file(dir.path())));
  EXPECT_FALSE(std::filesystem::exists(lc::daemon_pid_file(dir.path())));
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

}  // namespace
