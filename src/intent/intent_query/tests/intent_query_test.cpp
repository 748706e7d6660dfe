/*
 * Checks how intent types are recognised and how the log is queried by type, age, file and
 * session. Small hand-made tables first pin down what query_rows returns: the window's edge, the
 * order among equal times, the limit and the JSON. The last test then takes query_rows over all
 * parsed rows as the reference for query_log, which reads the file itself, and compares the two as
 * JSON text. A change to the rules of query_rows therefore shows in the tables, and a slip in the
 * reading of the log shows in the comparison.
 */
#include "intent/intent_query/intent_query.hpp"

#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace zelk::intent_query {
namespace {

// White space around the text is dropped, the no-break space (C2 A0 in UTF-8) included, and case
// is ignored, but the rest must be a whole type name. Short forms, longer forms, underscores and a
// trailing full stop are refused, not mapped to the nearest type.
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

// Unlike the canonicalisation, this test takes the stored spelling only, with no trimming or
// folding. The message trims the outer blanks of the rejected text but keeps the one inside.
TEST(IntentTypes, ExactTestAndMessage) {
  EXPECT_TRUE(is_canonical_intent_type("BugFix"));
  EXPECT_FALSE(is_canonical_intent_type("bugfix"));
  EXPECT_FALSE(is_canonical_intent_type(" BugFix"));
  EXPECT_FALSE(is_canonical_intent_type("Merge"));
  EXPECT_EQ(invalid_intent_type_message("  tidy up "),
            "unknown intent type 'tidy up' — dropped. Use one of: FeatureAdd, BugFix, Refactor, Revert, "
            "Performance, Docs, Deps");
}

// Fields not set here keep their defaults, which the JSON test relies on for its "unknown" agent.
IntentRow row(std::string intent, std::uint64_t ts, std::optional<std::string> type = {}) {
  IntentRow r;
  r.intent = std::move(intent);
  r.timestamp = ts;
  r.intent_type = std::move(type);
  return r;
}

// Joins the one-letter intents, so that a single string shows both which rows came back and in
// what order.
std::string intents(const IntentQueryResult& r) {
  std::string s;
  for (const auto& e : r.entries) s += e.intent;
  return s;
}

// With now at 1'000'000, two hours put the cut-off at 992'800: "a" stands exactly on it and is in,
// "b" at 992'799 is out. Rows of equal time come later line first, hence "fed".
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
  // Zero or negative hours mean the whole log, and so must the largest value, whose conversion to
  // seconds would overflow 64 bits if simply multiplied. The total counts matches before the
  // limit: a limit of 2 returns "fe" but still reports 6.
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
    // The hours come back as they were asked for, -5 included, not as the window worked out from
    // them.
    EXPECT_EQ(r.since_hours, c.hours) << c.name;
    EXPECT_EQ(r.intent_type, c.type) << c.name;
  }
}

// The member order is part of what is checked, since the dumped text is compared. The outer
// "intent_type" comes last and is there only when the query named a type. "returned" is the number
// of entries after the limit, 2 of 3 here.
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

// The log read a piece at a time, with lines skipped on their bytes, gives
// what the rows read whole and filtered give, for every filter.
TEST(IntentQuery, LogQueryEqualsTheQueryOfAllRows) {
  zelk_test::TempDir dir("zelk-intent-query");
  const std::filesystem::path log = dir.path() / "intent_log.jsonl";
  std::string text;
  const char* types[] = {"BugFix", "Docs", "Refactor"};
  // Enough rows that the file is read in more than one piece.
  constexpr int kRows = 12000;
  // The periods 3, 5, 7 and 11 share no factor, so every mix of type, file, session and line shape
  // turns up within 1155 rows. Dividing by 4 gives neighbouring rows the same stamp, which puts
  // the order among equals to the test as well.
  for (int i = 0; i < kRows; ++i) {
    const std::string type = types[i % 3];
    const std::string file = i % 5 == 0 ? "src/a.py" : "src/b.py";
    const std::string session = i % 7 == 0 ? "s-1" : "s-2";
    const std::string ts = std::to_string(1000 + i / 4);
    switch (i % 11) {
      // These rows are BugFix whatever the cycle says. A search for the plain bytes of the name
      // would miss them.
      case 0:  // the type written with an escape
        text += R"({"intent":"e","timestamp":)" + ts + R"(,"intent_type":"\u0042ugFix","file":")" + file + "\"}\n";
        break;
      case 1:  // a broken line
        text += "{\"intent\":\"torn\",\"intent_type\":\"" + type + "\n";
        break;
      // Always Refactor and without a file: a byte search for Docs or src/a.py hits the line, but
      // the parsed row must still be refused.
      case 2:  // the values only inside another string
        text += R"({"intent":"mentions \"Docs\" and src/a.py","timestamp":)" + ts + R"(,"intent_type":"Refactor"})" "\n";
        break;
      case 3:  // blank, and a row with white space around it
        text += "   \n \t{\"intent\":\"w\",\"intent_type\":\"" + type + "\"}  \r\n";
        break;
      default:
        text += R"({"intent":"r)" + std::to_string(i) + R"(","timestamp":)" + ts + R"(,"intent_type":")" + type +
                R"(","file":")" + file + R"(","session_id":")" + session + "\"}\n";
    }
  }
  // Stamped 5000, later than now, and ended by the end of the file: it must still be read, and
  // comes first among the Docs rows.
  text += R"({"intent":"last without newline","intent_type":"Docs","timestamp":5000})";
  zelk_test::write_file(log, text);

  // The members are type, hours, file and session. The type with a quote in it and "Merge" belong
  // to no row, so both must come back empty.
  const std::vector<IntentFilter> filters = {
      {},
      {"BugFix", 0, std::nullopt, std::nullopt},
      {"Docs", 0, std::nullopt, std::nullopt},
      {"Refactor", 1, std::nullopt, std::nullopt},
      {std::nullopt, 0, "src/a.py", std::nullopt},
      {"BugFix", 0, "src/a.py", "s-1"},
      {std::nullopt, 0, std::nullopt, "s-2"},
      {"Docs\"", 0, std::nullopt, std::nullopt},
      {"Merge", 0, std::nullopt, std::nullopt},
  };
  // This is 4010, so the one-hour filter cuts at 410. Stamps start at 1000, which leaves every
  // stamped Refactor row inside the window.
  constexpr std::uint64_t now = 1000 + kRows / 4 + 10;
  for (const auto& f : filters) {
    for (std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{50}, std::uint64_t{100000}}) {
      const auto want = query_rows(intent_log::read_all_rows(log), f, limit, now).to_json();
      const auto got = query_log(log, f, limit, now).to_json();
      EXPECT_EQ(json::dump(got), json::dump(want)) << f.intent_type.value_or("-") << " " << f.file.value_or("-")
                                                   << " " << f.session_id.value_or("-") << " limit " << limit;
    }
  }
  // The rows that spell the type with an escape count too.
  std::uint64_t bugfix = 0;
  // Remainder 0 of 11 is always BugFix; otherwise every third row is, except the broken lines (1)
  // and the fixed Refactor ones (2). So 11 counts through its escape, 3 by its turn, and 12 not at
  // all, being torn.
  for (int i = 0; i < kRows; ++i) bugfix += i % 11 == 0 || (i % 3 == 0 && i % 11 != 1 && i % 11 != 2);
  // The limit of 5 must not cap the total.
  EXPECT_EQ(query_log(log, {"BugFix", 0, std::nullopt, std::nullopt}, 5, now).total_matches, bugfix);
  // A log that does not exist answers like an empty one.
  EXPECT_EQ(query_log(dir.path() / "missing.jsonl", {}, 5, now).total_matches, 0u);
}

}  // namespace
}  // namespace zelk::intent_query
