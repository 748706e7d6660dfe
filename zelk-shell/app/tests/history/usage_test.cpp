/*
 * Tests the day's usage totals and the count of snapshots since a given time. Both work from a
 * lower bound in seconds that is itself included, so the data sits exactly on the start of the day
 * and one second before it. `touch_at` gives files their times, while links keep the time of their
 * making.
 */
#include "cmd_zelk_fs/usage.hpp"

#include <sys/stat.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include "history/history_support.hpp"

namespace zelk_shell {
namespace {

class Usage : public HistoryCommands {
 protected:
  void touch_at(const stdfs::path& p, std::int64_t secs) {
    spit(p, "x");
    const timeval times[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimes(p.c_str(), times), 0);
  }
};

TEST_F(Usage, TodaysRowsAreSummedAndTheMostUsedModelNamed) {
  const Json zero = Json::parse(R"({"tokens_in":0,"tokens_out":0,"cost_usd":0.0,"calls":0,"model":""})");
  EXPECT_EQ(ok("zelk_usage_summary", {{"repoRoot", root()}}), zero);
  const std::int64_t today = usage::day_start(clock_secs);
  // The input tokens 10, 2^64 - 1 and 5 would wrap round to 14; the sum is expected to stop at the
  // largest value instead. The row from today - 1 is too old, and the one whose model is 7 is
  // skipped though its time fits, which leaves 3 calls, two of them by b.
  spit(dir.path() / ".zelk" / "usage.jsonl",
       fmt::format("{{\"ts\":{},\"model\":\"a\",\"in_tokens\":10,\"out_tokens\":1,\"cost_usd\":0.5}}\n"
                   "{{\"ts\":{},\"model\":\"b\",\"in_tokens\":18446744073709551615}}\n"
                   "{{\"ts\":{},\"model\":\"b\",\"in_tokens\":5,\"cost_usd\":0.25}}\n"
                   "{{\"ts\":{},\"model\":\"old\",\"in_tokens\":1000}}\n"
                   "\n{{\"ts\":{},\"model\":7}}\nnot json\n",
                   today, today + 5, clock_secs, today - 1, today));
  EXPECT_EQ(ok("zelk_usage_summary", {{"repoRoot", root()}}),
            Json({{"tokens_in", UINT64_MAX}, {"tokens_out", 1}, {"cost_usd", 0.75}, {"calls", 3}, {"model", "b"}}));
}

TEST_F(Usage, SnapshotsAreCountedWithoutFollowingDirectoryLinks) {
  const stdfs::path snaps = dir.path() / ".zelk" / "snapshots";
  const std::int64_t today = usage::day_start(clock_secs);
  touch_at(snaps / "a" / "one", today);
  touch_at(snaps / "a" / "b" / "two", today + 10);
  touch_at(snaps / "old", today - 1);
  stdfs::create_directory_symlink(snaps, snaps / "a" / "loop");  // a loop back to the top
  zelk_test::TempDir outside;
  // New enough to be counted, so entering the `out` link would raise the total.
  touch_at(outside / "x", today + 1);
  stdfs::create_directory_symlink(outside.path(), snaps / "out");
  // The two links count as entries of their own (their mtime is now's).
  const std::int64_t link_time = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch()).count();
  // Links are stamped by the real clock but `today` comes from the fixed one, so the expected
  // number depends on which is later: the files `one` and `two`, plus both links when they are
  // recent enough.
  EXPECT_EQ(usage::count_snapshots(dir.path(), today), link_time >= today ? 4u : 2u);
  // Five seconds into the day drops `one`, stamped exactly at its start, and keeps `two` at today
  // + 10.
  EXPECT_EQ(ok("zelk_count_snapshots_today", {{"repoRoot", root()}, {"sinceTs", today + 5}}),
            link_time >= today + 5 ? 3 : 1);
  // A repository that does not exist counts as 0, not as an error.
  EXPECT_EQ(ok("zelk_count_snapshots_today", {{"repoRoot", (dir.path() / "none").string()}}), 0);
}

}  // namespace
}  // namespace zelk_shell
