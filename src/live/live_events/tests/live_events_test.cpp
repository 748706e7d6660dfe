#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "live/live_events/live_events.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace le = zelk::live_events;
using zelk::Json;

le::FunctionChange change(std::string name, le::ChangeType t) {
  le::FunctionChange c;
  c.name = std::move(name);
  c.kind = "function_item";
  c.change_type = t;
  c.new_hash = "h1";
  return c;
}

TEST(LiveEventRecords, WrittenFormsAndStrictReading) {
  le::FunctionChange bare = change("run", le::ChangeType::modified);
  // Optional hashes are written as null; rationale, summary and content are left out.
  EXPECT_EQ(zelk::json::dump(le::to_json(bare)),
            R"({"name":"run","kind":"function_item","change_type":"modified","old_hash":null,"new_hash":"h1","dependencies":[]})");
  bare.rationale = "why";
  le::LiveEvent e;
  e.event_id = "id";
  e.timestamp = 1700000000123;
  e.user = "ann";
  e.branch = "main";
  e.repo = "o/r";
  e.file_path = "src/a.rs";
  e.changes = {bare, change("gone", le::ChangeType::deleted)};
  auto back = le::parse_event(le::to_line(e));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, e);

  const std::string ok_change = R"({"name":"f","kind":"k","change_type":"added","dependencies":[],"extra":1})";
  auto lenient = zelk::json::parse_node(ok_change);
  auto read = le::read_change(*lenient);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_FALSE(read->old_hash);
  EXPECT_FALSE(read->new_hash);

  struct Case {
    const char* line;
    const char* why;
  };
  const Case invalid[] = {
      {R"({"name":"f","kind":"k","change_type":"added"})", "dependencies is required"},
      {R"({"name":"f","kind":"k","change_type":"Added","dependencies":[]})", "capitalised type"},
      {R"({"name":"f","name":"g","kind":"k","change_type":"added","dependencies":[]})", "repeated key"},
      {R"({"name":1,"kind":"k","change_type":"added","dependencies":[]})", "wrong type"},
  };
  for (const Case& k : invalid) {
    auto node = zelk::json::parse_node(k.line);
    ASSERT_TRUE(node);
    EXPECT_FALSE(le::read_change(*node)) << k.why;
  }
  // An event missing any of its seven keys does not read.
  Json whole = le::to_json(e);
  for (const char* key : {"event_id", "timestamp", "user", "branch", "repo", "file_path", "changes"}) {
    Json cut = whole;
    cut.erase(key);
    EXPECT_FALSE(le::parse_event(zelk::json::dump(cut))) << key;
  }

  le::CommitRationale r{"pending", 17, "f", "k", std::nullopt, "s"};
  EXPECT_EQ(le::to_line(r), R"({"commit_sha":"pending","timestamp":17,"function_name":"f","kind":"k","summary":"s"})");
  EXPECT_EQ(*le::parse_rationale(le::to_line(r)), r);

  EXPECT_EQ(le::console_form(change("go", le::ChangeType::added)), "+function_item go");
  EXPECT_EQ(le::compact_form(change("go", le::ChangeType::deleted), false), "-go");
  EXPECT_EQ(le::compact_form(change("go", le::ChangeType::added), true), "\x1b[32m+\x1b[0mgo");
}

TEST(LiveEventRecords, LatestIntentSkipsSummariesAndStopsAtOldLines) {
  const std::uint64_t now = 10'000'000;
  auto line = [](std::uint64_t ts, const char* intent) {
    return zelk::json::dump(Json{{"timestamp", ts}, {"intent", intent}}) + "\n";
  };
  // The newest line is an automatic summary: the written-out one before it wins.
  std::string log = line(now - 600, "fix the parser") + "not json\n" + line(now - 10, "  3 modified files");
  EXPECT_EQ(le::latest_intent_in(log, now), "fix the parser");
  // A line beyond 30 minutes ends the walk, even with a good line above it.
  log = line(now - 100, "older but fine") + line(now - 1801, "   ") ;
  EXPECT_EQ(le::latest_intent_in(log, now), std::nullopt);
  log = line(now - 1800, "  at the limit  ");
  EXPECT_EQ(le::latest_intent_in(log, now), "at the limit");
  // A count, blanks and a summary word; digits glued to a word are written out.
  EXPECT_EQ(le::latest_intent_in(line(now, "12 added"), now), std::nullopt);
  EXPECT_EQ(le::latest_intent_in(line(now, "12apples added"), now), "12apples added");
  EXPECT_EQ(le::latest_intent_in("", now), std::nullopt);
}

// The log is read from its end: a written-out intent behind more than one
// window of automatic summaries is still found, a cut first line never read.
TEST(LiveEventRecords, LatestIntentReadsTheLogFromItsEnd) {
  zelk_test::TempDir dir;
  zelk::repo::Context ctx;
  ctx.cwd = dir.path();
  const std::int64_t now = 2'000'000'000;
  ctx.clock = [now] { return std::chrono::system_clock::time_point(std::chrono::seconds(now)); };
  auto line = [](std::int64_t ts, const std::string& intent) {
    return zelk::json::dump(Json{{"timestamp", ts}, {"intent", intent}}) + "\n";
  };
  std::string log = line(now - 4000, "too old") + line(now - 100, "the real reason");
  for (int i = 0; i < 20000; ++i) log += line(now - 10, std::to_string(i) + " modified");
  ASSERT_GT(log.size(), 256u << 10);
  zelk_test::write_text(dir / ".zelk/intent_log.jsonl", log);
  EXPECT_EQ(le::latest_intent(ctx), "the real reason");
  // A stale line ends the walk without reading further up.
  zelk_test::write_text(dir / ".zelk/intent_log.jsonl", line(now - 100, "fresh") + line(now - 4000, "stale"));
  EXPECT_EQ(le::latest_intent(ctx), std::nullopt);
  // A long last line is read whole.
  const std::string big(200000, 'x');
  zelk_test::write_text(dir / ".zelk/intent_log.jsonl", line(now - 5, "short") + line(now - 1, big));
  EXPECT_EQ(le::latest_intent(ctx), big);
}

}  // namespace
