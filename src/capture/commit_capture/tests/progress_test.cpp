// The capture's progress line, drawn on a pseudo-terminal and, when it must
// stay silent, on a pipe.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "capture/commit_capture/hook_guard.hpp"
#include "capture/commit_capture/progress.hpp"

namespace {

using zelk::commit_capture::ProgressDisplay;
using namespace std::chrono_literals;

// Everything the reading side holds now.
std::string drain(int fd) {
  std::string out;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // Ends on end of file (0) and also on -1, which a non-blocking descriptor returns when nothing
    // is waiting. On a blocking descriptor this loop would hang.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// A raw pseudo-terminal pair: the display writes to `slave` and the test reads from `master`. The
// master is non-blocking because `drain` relies on a read that returns at once when empty.
struct Pty {
  int master = -1, slave = -1;
  Pty() {
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);  // line breaks arrive as written
    ::tcsetattr(slave, TCSANOW, &t);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
};

TEST(ProgressDisplay, TicksFramesWithABoldMessageAndPrintsNoticesAbove) {
  Pty pty;
  std::string seen, after;
  {
    // With a tick of 10 ms, the 120 ms sleep below leaves room for several frames, so the second
    // spinner character must turn up.
    ProgressDisplay d(pty.slave, true, true, 10ms);
    d.set_message("Analyzing staged files semantically...");
    std::this_thread::sleep_for(120ms);
    d.println_above("notice one");
    std::this_thread::sleep_for(30ms);
    d.clear();
    seen = drain(pty.master);
    EXPECT_TRUE(seen.ends_with("Analyzing staged files semantically...\x1b[0m\r\x1b[2K")) << "clear erases the line";
    // Six ticks long, so a display that kept drawing after `clear` would be caught.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(drain(pty.master), "") << "a cleared line stays clear until the next message";
    d.set_message("Continuing…");
    std::this_thread::sleep_for(30ms);
    d.println_above("above");
    after = drain(pty.master);
  }
  // Read after the display's scope has closed, so the erase written at its end is included.
  after += drain(pty.master);
  const std::string first = "\r\x1b[2K\x1b[36m⠋\x1b[0m \x1b[1mAnalyzing staged files semantically...\x1b[0m";
  // `rfind` with position 0 tests for a prefix: the very first bytes must be frame 0.
  EXPECT_EQ(seen.rfind(first, 0), 0u) << seen;
  EXPECT_NE(seen.find("\x1b[36m⠙\x1b[0m \x1b[1mAnalyzing"), std::string::npos) << "the line ticks";
  EXPECT_NE(seen.find("\r\x1b[2Knotice one\n\r\x1b[2K\x1b[36m"), std::string::npos)
      << "a notice erases the line, then the spinner is drawn again below it";
  EXPECT_EQ(after.rfind("\r\x1b[2K\x1b[36m", 0), 0u) << "a new message draws at once";
  EXPECT_NE(after.find("Continuing…"), std::string::npos);
  EXPECT_EQ(after.find("Analyzing"), std::string::npos) << "the old message is gone";
  EXPECT_NE(after.find("\r\x1b[2Kabove\n"), std::string::npos);
  EXPECT_TRUE(after.ends_with("\r\x1b[2K")) << "the line is erased when the display ends";
}

TEST(ProgressDisplay, FramesCycleTheTenBrailleCharactersAndColourIsOptional) {
  EXPECT_EQ(std::size(ProgressDisplay::kFrames), 10u);
  EXPECT_EQ(ProgressDisplay::frame_line(0, "m", false), "\r\x1b[2K⠋ m");
  EXPECT_EQ(ProgressDisplay::frame_line(9, "m", false), "\r\x1b[2K⠏ m");
  // The index wraps round the ten frames: 10 gives the same character as 0.
  EXPECT_EQ(ProgressDisplay::frame_line(10, "m", false), "\r\x1b[2K⠋ m");
  EXPECT_EQ(ProgressDisplay::frame_line(1, "m", true), "\r\x1b[2K\x1b[36m⠙\x1b[0m \x1b[1mm\x1b[0m");
}

TEST(ProgressDisplay, NotDrawnItWritesNothingAndDropsNotices) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  {
    ProgressDisplay d(fds[1], false, true, 5ms);
    d.set_message("Analyzing staged files semantically...");
    std::this_thread::sleep_for(30ms);
    d.println_above("dropped");
    d.clear();
    // Even `resume` must not start any drawing on a display that was created as not drawn.
    d.resume();
  }
  // The write end is still open, so the empty result comes from a read that found nothing waiting,
  // not from end of file.
  EXPECT_EQ(drain(fds[0]), "");
  ::close(fds[0]);
  ::close(fds[1]);
}

// The child puts its stderr on the pseudo-terminal, so the death test itself captures nothing and
// its pattern is empty; the parent reads the output from the master afterwards.
TEST(ProgressDisplayDeathTest, TheWatchdogNoticeIsTheLastThingOnTheTerminal) {
  Pty pty;
  EXPECT_EXIT(
      {
        ::dup2(pty.slave, STDERR_FILENO);
        ProgressDisplay d(STDERR_FILENO, true, false, 20ms);
        d.set_message("Analyzing staged files semantically...");
        zelk::hook_guard::arm_watchdog(1);
        for (;;) {
          // Notices keep coming every 20 ms, so the display is busy when the watchdog fires after
          // one second. Anything drawn after the watchdog's notice would break the ending checked
          // below.
          d.println_above("still here");
          std::this_thread::sleep_for(20ms);
        }
      },
      testing::ExitedWithCode(0), "");
  const std::string seen = drain(pty.master);
  // Colour is off here, so a plain space follows the spinner character with no escape codes
  // between.
  EXPECT_NE(seen.find("\u280b Analyzing"), std::string::npos);
  EXPECT_TRUE(seen.ends_with("\r\x1b[2K" + zelk::hook_guard::budget_notice(1))) << seen.substr(seen.size() > 400 ? seen.size() - 400 : 0);
}

}  // namespace
