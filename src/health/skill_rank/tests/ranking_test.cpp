/*
 * Tests how statistics rows are read, how the best provider is chosen and how it is written as
 * JSON. rows_of sends literal text through the real parser, so the ranking cases exercise
 * parse_stats_rows and best together. A change to the row format can therefore fail both tests.
 */
#include <gtest/gtest.h>

#include "health/skill_rank/skill_rank.hpp"
#include "zelk/json.hpp"

namespace {

namespace sr = zelk::skill_rank;

// The parse result is dereferenced unchecked, so the text given here must be valid JSON.
std::vector<sr::StatsRow> rows_of(const char* text) { return sr::parse_stats_rows(*zelk::json::parse(text)); }

TEST(SkillRankRows, ObjectsArraysAndRowsThatDoNotRead) {
  // Only a and b survive. The others lack an id, have a negative, textual or too large count, have
  // one or six elements, or carry a textual quality. The unknown key "x" does no harm.
  const char* rows = R"([{"provider_id":"a","n":10,"q":4,"c":null,"x":1},["b",12,2.5,0.5,0.9],
                         {"n":10},{"provider_id":"c","n":-1},{"provider_id":"d","n":"9"},["e"],["f",1,1,1,1,1],
                         {"provider_id":"g","n":11,"q":"high"},{"provider_id":"h","n":4294967296}])";
  auto direct = rows_of(rows);
  auto wrapped = rows_of((std::string(R"({"rows":)") + rows + "}").c_str());
  ASSERT_EQ(direct.size(), 2u);
  EXPECT_EQ(direct[0].provider_id, "a");
  EXPECT_EQ(direct[0].q, 4.0);
  EXPECT_FALSE(direct[0].c);
  EXPECT_EQ(direct[1].provider_id, "b");
  EXPECT_EQ(direct[1].pr_pass_rate, 0.9);
  EXPECT_EQ(wrapped.size(), direct.size());
  EXPECT_TRUE(rows_of(R"({"data":[["a",10]]})").empty());
}

TEST(SkillRankBest, ThresholdScoresAndTies) {
  struct Case {
    const char* name;
    const char* rows;
    // Without a winner the loop skips the score, so the 0 in such a case is a filler.
    std::optional<std::string> winner;
    double score;
  };
  const Case cases[] = {
      {"nine samples are too few", R"([["a",9]])", std::nullopt, 0},
      {"ten are enough, bare row scores 3", R"([["a",9],["b",10]])", "b", 3.0},
      {"q 4, pass 0.5, cost 1 scores 1", R"([{"provider_id":"a","n":10,"q":4,"pr_pass_rate":0.5,"c":1}])", "a", 1.0},
      {"negative cost counts as none", R"([["a",10,3,-2]])", "a", 3.0},
      {"cost 0.5 divides by 1.5", R"([["a",10,3,0.5]])", "a", 2.0},
      {"equal scores: more samples", R"([["a",10],["b",20]])", "b", 3.0},
      {"equal samples too: first listed", R"([["a",10],["b",10]])", "a", 3.0},
  };
  for (const Case& c : cases) {
    auto got = sr::best(rows_of(c.rows));
    ASSERT_EQ(got.has_value(), c.winner.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->provider_id, *c.winner) << c.name;
    EXPECT_DOUBLE_EQ(got->score, c.score) << c.name;
  }
  EXPECT_EQ(zelk::json::dump(sr::to_json({"a", 1.5, 12})), R"({"provider_id":"a","score":1.5,"sample_count":12})");
}

}  // namespace
