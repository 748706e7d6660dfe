// The timeline `zelk history` shows, read from the end of the log, against
// the plain reading of every line in file order, reversed.

#include "intent/intent_query/history.hpp"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "intent/intent_log/intent_log.hpp"
#include "zelk/json.hpp"
#include "zelk_test/intent_logs.hpp"
#include "zelk_test/support.hpp"

namespace zelk::intent_query {
namespace {

// Goes only into building the table of logs; the timeline takes no clock, so no row is dropped for
// its age.
constexpr std::uint64_t kNow = 1'700'000'000;

// Every line of the log in order, each parsed whole: the rows the timeline
// shows, newest appended first.
std::vector<TimelineRow> plain_timeline(const std::filesystem::path& log, const std::optional<std::string>& file,
                                        std::uint64_t limit) {
  std::vector<TimelineRow> rows;
  intent_log::for_each_line(log, [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (file) {
      const auto row = intent_log::parse_intent_line(line);
      if (!row || row->file != *file) return;
    }
    // Damaged and blank lines give no row and so use up none of the limit.
    auto v = json::parse(line);
    if (!v) return;
    TimelineRow r;
    if (v->is_object()) {
      if (v->contains("agent_id") && (*v)["agent_id"].is_string()) r.agent_id = (*v)["agent_id"];
      if (v->contains("intent") && (*v)["intent"].is_string()) r.intent = (*v)["intent"];
      // Only a non-negative integer passes: -3 and 1.5 leave the default in place, as does a
      // missing stamp.
      if (v->contains("timestamp") && (*v)["timestamp"].is_number_unsigned()) r.timestamp = (*v)["timestamp"];
    }
    rows.push_back(r);
  });
  // Reversing must come before the cut, or the limit would keep the oldest lines instead of the
  // last appended.
  std::reverse(rows.begin(), rows.end());
  // The test on the size matters because resize would otherwise pad a short list with default
  // rows.
  if (rows.size() > limit) rows.resize(limit);
  return rows;
}

TEST(Timeline, EqualsThePlainReadingOfEveryLine) {
  zelk_test::TempDir dir{"zelk-timeline"};
  const auto log = dir / "intent_log.jsonl";
  // No filter, paths as a log may store them, and other spellings of the same paths. The plain
  // reading compares bytes, so a timeline that folded case, dropped "./" or matched by suffix
  // would differ here.
  const std::vector<std::optional<std::string>> files = {std::nullopt, "src/a.py", "src/lib/b.rs", "./src/a.py",
                                                         "SRC/A.PY", "lib/b.rs", "nowhere"};
  for (const auto& c : zelk_test::intent_log_cases(kNow)) {
    zelk_test::write_file(log, c.text);
    for (const auto& file : files) {
      for (std::uint64_t limit : {0, 1, 3, 100000}) {
        SCOPED_TRACE(c.name + " / " + file.value_or("-") + " / " + std::to_string(limit));
        const auto got = timeline(log, file, limit);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, plain_timeline(log, file, limit));
      }
    }
  }
}

TEST(Timeline, StandInsAndLineEnds) {
  zelk_test::TempDir dir{"zelk-timeline"};
  const auto log = dir / "intent_log.jsonl";
  zelk_test::write_file(log,
                        "{\"intent\":7,\"agent_id\":\"a\",\"timestamp\":5}\n"
                        "{\"intent\":\"no stamp\"}\r\n"
                        "{\"intent\":\"negative\",\"timestamp\":-3}\n"
                        "{\"intent\":\"fraction\",\"timestamp\":1.5,\"agent_id\":3}\n"
                        "not json\n"
                        "42\n"
                        "{\"intent\":\"last\",\"timestamp\":1741944360,\"agent_id\":\"claude\"}");
  const auto got = timeline(log, std::nullopt, 10);
  ASSERT_TRUE(got);
  const std::vector<TimelineRow> want = {{"claude", "last", 1741944360},
                                         {"?", "?", 0},
                                         {"?", "fraction", 0},
                                         {"?", "negative", 0},
                                         {"?", "no stamp", 0},
                                         {"a", "?", 5}};
  EXPECT_EQ(*got, want);
  // A limit of zero on a readable log is an empty list, while the directory below gives nothing at
  // all even with that limit.
  EXPECT_EQ(timeline(log, std::nullopt, 0), std::vector<TimelineRow>{});

  // A log that is missing, a directory, or a link in the repository's
  // `.zelk` is one that cannot be read.
  EXPECT_EQ(timeline(dir / "missing.jsonl", std::nullopt, 5), std::nullopt);
  EXPECT_EQ(timeline(dir.path(), std::nullopt, 0), std::nullopt);
  std::filesystem::create_directory(dir / ".zelk");
  // The link leads to the log that was read without trouble above, so the link itself is what
  // makes the reading fail.
  std::filesystem::create_symlink(log, dir / ".zelk" / "intent_log.jsonl");
  EXPECT_EQ(timeline(dir / ".zelk" / "intent_log.jsonl", std::nullopt, 5), std::nullopt);
}

// Times are in UTC, with the seconds cut off. 8'210'266'876'799 is the last second of the last
// year shown, and one second more gives "?". The largest value must do so too: taken as signed it
// would be -1, a time in 1969.
TEST(Timeline, TimeText) {
  EXPECT_EQ(timeline_time(0), "1970-01-01 00:00");
  EXPECT_EQ(timeline_time(1741944360), "2025-03-14 09:26");
  EXPECT_EQ(timeline_time(8'210'266'876'799), "262142-12-31 23:59");
  EXPECT_EQ(timeline_time(8'210'266'876'800), "?");
  EXPECT_EQ(timeline_time(~std::uint64_t{0}), "?");
}

}  // namespace
}  // namespace zelk::intent_query
