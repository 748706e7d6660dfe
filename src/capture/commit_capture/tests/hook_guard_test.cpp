// The guard of commands run inside a git hook: asking a person on the
// terminal, and the watchdog that never cuts a write in half.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "capture/commit_capture/hook_guard.hpp"
#include "zelk/proc.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace hook_guard = zelk::hook_guard;

TEST(HookGuard, WithoutAPersonConfirmFallsBackAtOnce) {
  EXPECT_FALSE(hook_guard::person_present(true));
  std::ostringstream err;
  // The two flags differ, so the true that `confirm` returns agrees with the second flag and not
  // with the first.
  hook_guard::Question q{"Continue with commit?", false, true, "continuing, because strict mode is off"};
  EXPECT_TRUE(hook_guard::confirm(q, true, err));
  EXPECT_EQ(err.str(),
            "[Zelk] Nothing is attached to answer \"Continue with commit?\" \u2014 continuing, because strict mode is "
            "off. Run this in a terminal to be asked, or set ZELK_SKIP=1 to skip Zelk's pre-commit checks.\n");
}

// Run under `script`, the question goes to the terminal and its answer counts.
TEST(HookGuard, OnATerminalTheQuestionIsAsked) {
  // The test starts its own binary again, and this variable sends the second process down this
  // branch. It returns before the launch below, which would otherwise repeat without end. Both
  // flags are true here, so ANSWER=0 can only come from the typed "n".
  if (std::getenv("ZELK_GUARD_CHILD") != nullptr) {
    std::ostringstream err;
    const bool a = hook_guard::confirm({"Continue with commit?", true, true, "hint"}, false, err);
    std::printf("ANSWER=%d\n%s", a ? 1 : 0, err.str().c_str());
    return;
  }
  zelk::proc::Command c;
  c.program = "script";
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  // `script` gives the child a pseudo-terminal; -e passes on its exit status, and /dev/null
  // discards the recording.
  c.args = {"-qec", "'" + self + "' --gtest_filter=HookGuard.OnATerminalTheQuestionIsAsked", "/dev/null"};
  c.env = {{"ZELK_GUARD_CHILD", "1"}, {"ZELK_NONINTERACTIVE", std::nullopt}};
  c.stdin_data = "n\n";
  c.timeout = std::chrono::seconds(60);
  auto r = zelk::proc::run(c);
  ASSERT_TRUE(r);
  EXPECT_NE(r->out.find("Continue with commit?"), std::string::npos) << r->out;
  EXPECT_NE(r->out.find("ANSWER=0"), std::string::npos) << r->out;
  EXPECT_EQ(r->out.find("Nothing is attached"), std::string::npos) << r->out;
}

// The statement runs in a child process. It holds the write guard until the one-second watchdog
// has fired and only then writes, so the deadline falls inside the guarded section. After that it
// pauses forever, which leaves the watchdog as the only way out. The parent then reads the file
// the child left.
TEST(HookGuardDeathTest, TheWatchdogLetsAWriteFinishThenEndsWithStatusZero) {
  zelk_test::TempDir dir;
  const auto file = dir / "record.json";
  EXPECT_EXIT(
      {
        hook_guard::arm_watchdog(1);
        {
          std::lock_guard<std::mutex> scope(hook_guard::write_guard());
          while (!hook_guard::watchdog_fired()) std::this_thread::yield();
          zelk_test::write_file(file, "{\"whole\":true}");
        }
        for (;;) ::pause();
      },
      testing::ExitedWithCode(0), "passed 1s and is still going");
  EXPECT_EQ(zelk_test::read_text(file), "{\"whole\":true}");
}

}  // namespace
