/*
 * Checks the rules by which the watchdog judges a silent main loop, the one-line message for a
 * failed write, and the stored HUD position. The timing rules are tested with plain numbers
 * through decide(), and a live watchdog with a tick of one millisecond then shows how posting,
 * acknowledging and stopping work together. The message and position tests go through their
 * limits: long text, odd errno values, damaged files and numbers that do not fit.
 */
#include "lifecycle/watchdog.hpp"

#include <cerrno>
#include <future>

#include <gtest/gtest.h>

namespace zelk_shell::lifecycle {
namespace {

using namespace std::chrono_literals;

TEST(Watchdog, DecidesEachTickFromTheGapAndTheSilence) {
  struct Case {
    // Points on one time line in milliseconds: this tick, the one before, and the last sign of
    // life from the main loop.
    Millis now, previous, acknowledged;
    TickAction action;
    std::uint64_t silent;
  };
  // Silence is now minus acknowledged, so 65000 less 5000 gives 60 seconds. The gap between ticks
  // is judged first: in the fifth row 200 seconds of silence are ignored because the tick came
  // 25,001 ms after the last.
  const Case cases[] = {
      {5005ms, 0ms, 5ms, TickAction::post, 0},
      {65000ms, 60000ms, 5000ms, TickAction::report, 60},      // exactly 60 s reports
      {64999ms, 60000ms, 5000ms, TickAction::post, 0},         // 59.999 s does not
      {200000ms, 175000ms, 0ms, TickAction::report, 200},      // a gap of exactly 25 s still counts
      {200000ms, 174999ms, 0ms, TickAction::resync, 0},        // a later tick never reports
      {1000ms, 2000ms, 3000ms, TickAction::post, 0},           // floored at zero
  };
  for (const auto& c : cases) {
    Tick t = decide(c.now, c.previous, c.acknowledged);
    EXPECT_EQ(t.action, c.action) << c.now.count();
    EXPECT_EQ(t.silent_secs, c.silent) << c.now.count();
  }
}

TEST(Watchdog, ARunningMainLoopIsNeverReportedAndAnEndedOneEndsTheThread) {
  std::atomic<int> posts{0}, reports{0};
  std::promise<void> ended;
  {
    // Stands in for the main loop. The first three tasks run at once, which acknowledges them; the
    // fourth post returns false, meaning that the loop has ended. The promise is set on that post
    // alone, since setting it twice would throw.
    Watchdog w([&](std::function<void()> task) {
      if (++posts > 3) {
        if (posts == 4) ended.set_value();
        return false;
      }
      task();
      return true;
    }, [&](std::uint64_t) { ++reports; }, 1ms);
    // Waiting inside the block keeps the watchdog alive until the fourth post; its destructor
    // could otherwise stop it sooner. The counters are read after the block, when no further post
    // can come.
    ended.get_future().wait();
  }
  EXPECT_EQ(posts, 4);
  EXPECT_EQ(reports, 0);
}

TEST(LastResort, OneLineWithItsReason) {
  // A known errno picks the wording and the third argument goes unused; with errno 0 that argument
  // is the reason itself.
  EXPECT_EQ(last_resort_line("the crash report", ENOSPC, "x", "boom"),
            "zelk-shell could not write the crash report: the disk is full \u2014 boom");
  EXPECT_EQ(last_resort_line("the crash report", EROFS, "x", ""), "zelk-shell could not write the crash report: the volume is read-only");
  // A detail made of blanks alone counts as empty, so the dash is left out too.
  EXPECT_EQ(last_resort_line("a", EDQUOT, "x", " \n\t "), "zelk-shell could not write a: the disk quota is exhausted");
  EXPECT_EQ(last_resort_line("a", ENOENT, "x", "d"), "zelk-shell could not write a: the directory is gone \u2014 d");
  EXPECT_EQ(last_resort_line("a", EACCES, "x", "d"), "zelk-shell could not write a: permission denied \u2014 d");
  EXPECT_EQ(last_resort_line("a", 0, "its own text", "line one\n  line   two"),
            "zelk-shell could not write a: its own text \u2014 line one line two");
  // Exactly 400 characters still fit and get no ellipsis.
  const std::string exact(400, 'e');
  EXPECT_EQ(last_resort_line("a", 0, "t", exact), "zelk-shell could not write a: t \u2014 " + exact);
  std::string long_detail;
  // Each character takes two bytes, 802 in all. The limit counts characters, so 400 whole ones
  // remain and none is cut in half.
  for (int i = 0; i < 401; ++i) long_detail += "\xc3\xa9";
  std::string kept;
  for (int i = 0; i < 400; ++i) kept += "\xc3\xa9";
  EXPECT_EQ(last_resort_line("a", 0, "t", long_detail), "zelk-shell could not write a: t \u2014 " + kept + "\u2026");
}

}  // namespace
}  // namespace zelk_shell::lifecycle

#include "hud/hud_pos.hpp"
#include "zelk_test/support.hpp"

namespace zelk_shell::hud {
namespace {

TEST(HudPosition, IsRememberedAsWholePixels) {
  zelk_test::TempDir home;
  auto file = pos_file(home.path());
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, home.path() / ".zelk" / "hud-pos.json");
  EXPECT_FALSE(pos_file(std::nullopt));
  EXPECT_FALSE(read_pos(*file));
  // The .zelk directory is not there yet, so the write has to create it as well.
  write_pos(*file, 612.0, -40.0);
  EXPECT_EQ(zelk_test::read_text(*file), R"({"x":612,"y":-40})");
  EXPECT_EQ(read_pos(*file), (std::pair{612.0, -40.0}));
  // Cut-off JSON, a missing y, a number given as text, and an array: a damaged file reads as no
  // position rather than as a partial one.
  for (auto bad : {"{", R"({"x":1})", R"({"x":"1","y":2})", "[1,2]"}) {
    zelk_test::write_text(*file, bad);
    EXPECT_FALSE(read_pos(*file)) << bad;
  }
  // Fractions are cut towards zero, so -12.9 gives -12 where rounding down would give -13. Values
  // too large for an int stop at its maximum, and NaN, which has no defined conversion, becomes 0.
  EXPECT_EQ(to_pixel(12.9), 12);
  EXPECT_EQ(to_pixel(-12.9), -12);
  EXPECT_EQ(to_pixel(1e300), 2147483647);
  EXPECT_EQ(to_pixel(std::nan("")), 0);
}

}  // namespace
}  // namespace zelk_shell::hud
