// Typed intent summaries over a real log file, and the histogram lines of
// cloud answers.

#include <gtest/gtest.h>

#include "intent/intent_log/intent_log.hpp"
#include "intent/intent_query/summary.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace zelk::intent_query {
namespace {

// Fixed clock handed to each summary call, so the window does not depend on when the tests run.
constexpr std::uint64_t kNow = 1'700'000'000;

class SummaryLog : public ::testing::Test {
 protected:
  // `age` is seconds before kNow, so a smaller age is a newer row. Without a type the
  // `intent_type` key is left out, not written as null.
  void row(std::uint64_t age, std::string intent, std::optional<std::string> type) {
    Json r{{"timestamp", kNow - age}, {"agent_id", "a"}, {"intent", std::move(intent)}};
    if (type) r["intent_type"] = *type;
    ASSERT_TRUE(intent_log::append(dir.path(), r).has_value());
  }
  std::filesystem::path log() const { return intent_log::log_path(dir.path()); }
  zelk_test::TempDir dir{"zelk-summary"};
};

TEST_F(SummaryLog, BucketsOrderSamplesAndProse) {
  row(100, "fix one", "BugFix");
  row(90, "tidy one", "Refactor");
  row(80, "fix two", "BugFix");
  row(70, "tidy two", "Refactor");
  row(60, "no type here", std::nullopt);
  row(50, "merged", "Merge");  // kept as stored, not canonicalised
  // 3 * 86400 = 259200 seconds lies beyond the 24-hour window of 86400, so "Docs" adds to no
  // bucket or total.
  row(3 * 86400, "too old", "Docs");
  auto s = build_typed_intent_summary(log(), 24, 1, kNow);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->buckets.size(), 3u);
  EXPECT_EQ(s->buckets[0].intent_type, "BugFix");  // equal counts: name order
  EXPECT_EQ(s->buckets[1].intent_type, "Refactor");
  EXPECT_EQ(s->buckets[2].intent_type, "Merge");
  EXPECT_EQ(s->buckets[0].samples, std::vector<std::string>{"fix two"});  // newest first
  // Two BugFix, two Refactor and one Merge; the row without a type is counted only in `untyped`.
  EXPECT_EQ(s->typed_total, 5u);
  EXPECT_EQ(s->untyped, 1u);
  EXPECT_EQ(json::dump(s->to_json()),
            R"({"since_hours":24,"typed_total":5,"untyped":1,"type_count":3,"buckets":[)"
            R"({"intent_type":"BugFix","count":2,"samples":["fix two"]},)"
            R"({"intent_type":"Refactor","count":2,"samples":["tidy two"]},)"
            R"({"intent_type":"Merge","count":1,"samples":["merged"]}]})");
  // A sample limit of 2 shows both BugFix intents, the one aged 80 ahead of the one aged 100.
  EXPECT_EQ(narrate_typed_intents_prose(log(), 24, 2, kNow),
            "Typed intent summary (last 24h): 5 typed across 3 type(s); 1 untyped.\n"
            "  - BugFix ×2 — latest: \"fix two\" / \"fix one\"\n"
            "  - Refactor ×2 — latest: \"tidy two\" / \"tidy one\"\n"
            "  - Merge ×1 — latest: \"merged\"\n");
  // A limit of 0 drops the "latest" part but leaves the counts.
  EXPECT_EQ(narrate_typed_intents_prose(log(), 24, 0, kNow),
            "Typed intent summary (last 24h): 5 typed across 3 type(s); 1 untyped.\n"
            "  - BugFix ×2\n  - Refactor ×2\n  - Merge ×1\n");
}

TEST_F(SummaryLog, NoSummaryWhenNothingTypedInTheWindow) {
  EXPECT_FALSE(build_typed_intent_summary(log(), 24, 1, kNow));  // no log
  row(10, "untyped", std::nullopt);
  row(5 * 86400, "old", "BugFix");
  // The untyped row is in the window and the typed one is five days old, so neither can fill a
  // bucket.
  EXPECT_FALSE(build_typed_intent_summary(log(), 24, 1, kNow));
  EXPECT_FALSE(narrate_typed_intents_prose(log(), 24, 1, kNow));
  // Zero hours means no window, so the five-day-old BugFix row now counts.
  EXPECT_TRUE(build_typed_intent_summary(log(), 0, 1, kNow));  // the whole log
}

TEST(SummarySample, ShortenedOnACharacterBoundary) {
  EXPECT_EQ(shorten_sample(std::string(80, 'a')), std::string(80, 'a'));
  // 81 bytes is one too many: 77 are kept and three dots bring the result back to 80.
  EXPECT_EQ(shorten_sample(std::string(81, 'a')), std::string(77, 'a') + "...");
  // "é" takes bytes 76 and 77: it would end past byte 77, so it is left out.
  EXPECT_EQ(shorten_sample(std::string(76, 'a') + "é" + std::string(10, 'b')), std::string(76, 'a') + "...");
}

TEST(SummaryHistogram, CloudCounts) {
  auto parse = [](const char* t) { return std::optional<Json>(*json::parse(t)); };
  // Only positive integers stay: zero, -2, 1.5 and the string are dropped.
  EXPECT_EQ(format_intent_histogram(parse(R"({"a":3,"b":0,"c":-2,"d":1.5,"e":"x","f":3,"g":1})")),
            "intent_types: a=3, f=3, g=1");
  EXPECT_FALSE(format_intent_histogram(parse(R"({"b":0})")));
  EXPECT_FALSE(format_intent_histogram(parse("[1]")));
  EXPECT_FALSE(format_intent_histogram(std::nullopt));
  // A missing count reads as 0, while an entry without a name is dropped; with no entry left there
  // is no line.
  EXPECT_EQ(format_ref_count_line("files", parse(R"([{"name":"a.rs","count":2},{"name":"b.rs"},{"count":4}])")),
            "files: a.rs=2, b.rs=0");
  EXPECT_FALSE(format_ref_count_line("files", parse(R"([{"count":4}])")));
  EXPECT_FALSE(format_ref_count_line("files", parse("[]")));
  EXPECT_EQ(format_day_item(*json::parse(R"({"day":"2024-05-01","count":7})")), "2024-05-01=7");
  EXPECT_FALSE(format_day_item(*json::parse(R"({"count":7})")));
}

}  // namespace
}  // namespace zelk::intent_query
