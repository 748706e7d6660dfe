#include "intent/intent_query/intent_query.hpp"

#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zelk/json.hpp"

namespace zelk::intent_query {
namespace {

TEST(IntentTypes, Canonicalisation) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"  refactor \t", "Refactor"}, {"Refactoring", std::nullopt}, {"Docs.", std::nullopt},
      {"DEPS", "Deps"},              {" bUgFiX ", "BugFix"},        {"featureadd", "FeatureAdd"},
      {"feature", std::nullopt},     {"fix", std::nullopt},         {"bug_fix", std::nullopt},
      {"perf", std::nullopt},        {"", std::nullopt},            {"Revert", "Revert"},
      {"\xC2\xA0performance", "Performance"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(canonicalize_intent_type(text), want) << text;
}

TEST(IntentTypes, ExactTestAndMessage) {
  EXPECT_TRUE(is_canonical_intent_type("BugFix"));
  EXPECT_FALSE(is_canonical_intent_type("bugfix"));
  EXPECT_FALSE(is_canonical_intent_type(" BugFix"));
  EXPECT_FALSE(is_canonical_intent_type("Merge"));
  EXPECT_EQ(invalid_intent_type_message("  tidy up "),
            "unknown intent type 'tidy up' — dropped. Use one of: FeatureAdd, BugFix, Refactor, Revert, "
            "Performance, Docs, Deps");
}

IntentRow row(std::string intent, std::uint64_t ts, std::optional<std::string> type = {}) {
  IntentRow r;
  r.intent = std::move(intent);
  r.timestamp = ts;
  r.intent_type = std::move(type);
  return r;
}

std::string intents(const IntentQueryResult& r) {
  std::string s;
  for (const auto& e : r.entries) s += e.intent;
  return s;
}

TEST(IntentQuery, WindowTypeOrderAndLimit) {
  constexpr std::uint64_t now = 1'000'000;
  const std::vector<IntentRow> rows = {
      row("a", now - 7200, "BugFix"),  // exactly at a two-hour cut-off
      row("b", now - 7201, "BugFix"),  // just outside it
      row("c", 0, "BugFix"),           // no timestamp
      row("d", now - 10, "bugfix"),
      row("e", now - 10),
      row("f", now - 10, "BugFix"),    // same time as d and e, later in the file
  };
  struct Case {
    const char* name;
    std::optional<std::string> type;
    std::int64_t hours;
    std::uint64_t limit;
    std::string want;
    std::uint64_t total;
  };
  const std::vector<Case> cases = {
      {"two hours", std::nullopt, 2, 50, "feda", 4},
      {"whole log with 0", std::nullopt, 0, 50, "fedabc", 6},
      {"whole log with negative", std::nullopt, -5, 50, "fedabc", 6},
      {"cut-off below zero", std::nullopt, std::numeric_limits<std::int64_t>::max(), 50, "fedabc", 6},
      {"exact type", "BugFix", 0, 50, "fabc", 4},
      {"type and window", "BugFix", 2, 50, "fa", 2},
      {"limit", std::nullopt, 0, 2, "fe", 6},
      {"limit zero", std::nullopt, 0, 0, "", 6},
  };
  for (const auto& c : cases) {
    auto r = query_rows(rows, c.type, c.hours, c.limit, now);
    EXPECT_EQ(intents(r), c.want) << c.name;
    EXPECT_EQ(r.total_matches, c.total) << c.name;
    EXPECT_EQ(r.since_hours, c.hours) << c.name;
    EXPECT_EQ(r.intent_type, c.type) << c.name;
  }
}

TEST(IntentQuery, JsonForm) {
  const std::vector<IntentRow> rows = {row("x", 5, "Docs"), row("y", 6, "Docs"), row("z", 7, "Docs")};
  auto typed = query_rows(rows, "Docs", 0, 2, 100).to_json();
  EXPECT_EQ(json::dump(typed),
            R"({"since_hours":0,"total_matches":3,"returned":2,"entries":[)"
            R"({"timestamp":7,"agent_id":"unknown","intent":"z","intent_type":"Docs","stated_reason":true},)"
            R"({"timestamp":6,"agent_id":"unknown","intent":"y","intent_type":"Docs","stated_reason":true}],)"
            R"("intent_type":"Docs"})");
  auto untyped = query_rows({}, std::nullopt, 168, 50, 100).to_json();
  EXPECT_EQ(json::dump(untyped), R"({"since_hours":168,"total_matches":0,"returned":0,"entries":[]})");
}

}  // namespace
}  // namespace zelk::intent_query
