/*
 * Follows findings from an agent's answer to an ordered list: severity words, the JSON round trip,
 * sorting, merging by title, levels by path, and the ways an answer is read. Findings come from
 * make or from literal answer text, and results are compared exactly, with no agent or repository
 * involved. Since aggregate and calibrate sort what they return, expectations on their results
 * refer to the sorted order.
 */
#include "review/findings/findings.hpp"

#include <gtest/gtest.h>

namespace {

using namespace zelk::review::findings;

Finding make(std::string source, Severity s, std::string title, std::uint8_t agreement = 1,
             std::optional<float> confidence = std::nullopt) {
  Finding f;
  f.source = std::move(source);
  f.severity = s;
  f.title = std::move(title);
  f.agreement = agreement;
  f.confidence = confidence;
  return f;
}

TEST(ReviewFindings, SeverityWordsJsonFormAndOrder) {
  const std::pair<std::string, Severity> words[] = {
      {"", Severity::Moderate},       {"medium", Severity::Moderate}, {"urgent", Severity::Moderate},
      {"  Blocker ", Severity::Critical}, {"NITPICK", Severity::Info}, {"Minor", Severity::Advisory},
      {"major", Severity::High}};
  for (const auto& [word, level] : words) EXPECT_EQ(severity_from_label(word), level) << word;

  Finding bare = make("zelk", Severity::High, "t");
  // The whole string is compared, so key order and the explicit nulls are part of the expected
  // form.
  EXPECT_EQ(to_json(bare).dump(),
            R"({"source":"zelk","severity":"High","title":"t","file":null,"line":null,"start_line":null,"side":null,)"
            R"("dimension":null,"confidence":null,"rationale":null,"suggestion":null,"agreement":1})");
  auto back = finding_from_json(to_json(bare).dump());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->agreement, 1);
  // Lower-case "high" is accepted from an agent but not here, where the exact spelling is
  // required.
  EXPECT_FALSE(finding_from_json(R"({"source":"a","severity":"high","title":"t"})"));
  auto missing = finding_from_json(R"({"source":"a","severity":"High"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `title`");

  // Within High, agreement 2 beats a confidence of 0.5, and an absent confidence counts as 0, so
  // h-none comes after h-c.
  std::vector<Finding> list = {make("a", Severity::Moderate, "m"), make("b", Severity::High, "h-c", 1, 0.5f),
                               make("c", Severity::High, "h-2", 2), make("d", Severity::High, "h-none")};
  sort_severity_then_strength(list);
  EXPECT_EQ(list[0].title, "h-2");
  EXPECT_EQ(list[1].title, "h-c");
  EXPECT_EQ(list[2].title, "h-none");
  EXPECT_EQ(list[3].title, "m");
}

TEST(ReviewFindings, AggregateCountsDistinctReportersAndCalibrateByPath) {
  EXPECT_EQ(dedup_key("  SQL   injection, in `query`!"), "sql injection in query");
  // Three spellings share the key "sql injection" and come from two distinct sources, so one
  // finding with agreement 2 remains.
  std::vector<Finding> list = {make("claude:security", Severity::Moderate, "SQL injection"),
                               make("claude:security", Severity::High, "sql  injection!"),
                               make("codex:correctness", Severity::Advisory, "SQL injection.")};
  list[2].line = 7;
  auto merged = aggregate(list);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].agreement, 2) << "one reviewer repeating itself is one reporter";
  EXPECT_EQ(merged[0].severity, Severity::High);
  EXPECT_EQ(merged[0].source, "claude:security, codex:correctness");
  EXPECT_EQ(merged[0].line, 7u);

  Finding full = make("a", Severity::High, "x", 255);
  auto saturated = aggregate({full, make("b", Severity::High, "x")});
  EXPECT_EQ(saturated[0].agreement, 255);

  std::vector<Finding> paths(3, make("a", Severity::High, "p"));
  // All three start at High: the tests path drops to Moderate, the auth path rises to Critical and
  // the plain path stays. The result is sorted afterwards, so its indexes do not follow the input.
  paths[0].file = "src/tests/a.rs";
  paths[1].file = "src/Auth/login.py";
  paths[2].file = "src/main.rs";
  auto cal = calibrate(paths);
  EXPECT_EQ(cal[0].severity, Severity::Critical);
  EXPECT_EQ(cal[1].severity, Severity::High);
  EXPECT_EQ(cal[2].severity, Severity::Moderate);
}

TEST(ReviewFindings, AgentAnswersInJsonProseOrFreeText) {
  // The object has to be taken out of the prose around it. The confidence of 3 is clamped to 1,
  // and the unknown key "extra" is ignored.
  auto wrapped = parse_json_findings(
      "codex:security", "security",
      "Sure! Here is what I found:\n```json\n{\"findings\":[{\"file\":\"a.py\",\"line\":3,\"start_line\":1,"
      "\"severity\":\"crit\",\"confidence\":3,\"title\":\"Shell injection\",\"extra\":[1]}]}\n```\nHope it helps {x}.");
  ASSERT_EQ(wrapped.size(), 1u);
  EXPECT_EQ(wrapped[0].severity, Severity::Critical);
  EXPECT_EQ(wrapped[0].confidence, 1.0f);
  EXPECT_EQ(wrapped[0].side, "RIGHT");
  EXPECT_EQ(wrapped[0].start_line, 1u);
  EXPECT_EQ(wrapped[0].dimension, "security");

  EXPECT_TRUE(parse_json_findings("a", "d", R"({"findings":[]})").empty());
  auto quoted = parse_json_findings("a", "d", R"({"findings":[{"quoted_line":"  x = y  "},{}]})");
  ASSERT_EQ(quoted.size(), 2u);
  EXPECT_EQ(quoted[0].title, "x = y");
  EXPECT_EQ(quoted[1].title, "finding");

  // A wrong type anywhere makes the document unreadable: the free-text reader takes over.
  auto bad_line = parse_json_findings("a", "d", R"({"findings":[{"title":"t","line":-1}]})");
  EXPECT_TRUE(bad_line.empty());

  // The heading and the prose line give no finding; the four list lines are graded by leading word
  // or by keyword.
  auto free = parse_agent_output("gemini:tests",
                                 "# Review\n- CRITICAL: secrets in logs\n- there is a race in the cache\n"
                                 "1. consider renaming\n2) typo in comment\nplain prose line\n");
  ASSERT_EQ(free.size(), 4u);
  EXPECT_EQ(free[0].severity, Severity::Critical);
  EXPECT_EQ(free[1].severity, Severity::High);
  EXPECT_EQ(free[2].severity, Severity::Moderate);
  EXPECT_EQ(free[3].severity, Severity::Info);
  EXPECT_EQ(std::string(300, 'x').size(), 300u);
  auto long_title = parse_agent_output("a", "- " + std::string(300, 'x'));
  EXPECT_EQ(long_title[0].title, std::string(199, 'x') + "…");
}

}  // namespace
