// Ranked retrieval and decay blending: the rankings, their fusion and the retention factor.

#include <gtest/gtest.h>

#include <cmath>

#include "memory/decay/decay.hpp"
#include "memory/retrieval/retrieval.hpp"

namespace zelk::memory {
namespace {

using retrieval::ranked_search_opts;

// Builds a live entry with the given write time, which decides ties and the recency ranking.
MemoryEntry make(std::string id, std::string content, std::uint64_t at, std::vector<std::string> tags = {}) {
  MemoryEntry e;
  e.id = std::move(id);
  e.content = std::move(content);
  e.added_at = at;
  e.tags = std::move(tags);
  e.added_by = "t";
  return e;
}

std::vector<std::string> ids(const std::vector<retrieval::RankedResult>& r) {
  std::vector<std::string> out;
  for (const auto& x : r) out.push_back(x.id);
  return out;
}

// Accented letters stay inside a token and are lower-cased, whereas "_" and "-" split like any
// other punctuation.
TEST(MemoryRetrieval, TokensSplitAtEveryNonAlphanumeric) {
  EXPECT_EQ(retrieval::tokenize("Ünïcode_snake-case a.b/C 42"),
            (std::vector<std::string>{"ünïcode", "snake", "case", "a", "b", "c", "42"}));
  EXPECT_TRUE(retrieval::tokenize("->").empty());
}

TEST(MemoryRetrieval, LexicalRankingPutsTokenMatchesBeforeSubstringMatches) {
  ProjectMemory m;
  // The write times 30, 10 and 20 differ from the order of insertion, so an expected order cannot
  // come out right by position alone.
  m.context = {make("sub", "use the arrow -> operator", 30), make("tok", "arrow functions", 10),
               make("tag", "nothing here", 20, {"arrow"}), make("closed", "arrow", 40)};
  // A set valid_to closes the entry; it is the newest one, so it would show up first if it were
  // not filtered.
  m.context[3].valid_to = "2026-01-01T00:00:00+00:00";
  // "arro" is no token of any entry: substring matches only, newest first.
  EXPECT_EQ(ids(ranked_search_opts(m, "arro", std::nullopt, false)), (std::vector<std::string>{"sub", "tag", "tok"}));
  // A punctuation-only query has no tokens: substring matches only.
  EXPECT_EQ(ids(ranked_search_opts(m, "->", std::nullopt, false)), (std::vector<std::string>{"sub"}));
  // Closed entries only with include_all; tags are tokens.
  auto all = ranked_search_opts(m, "arrow", std::nullopt, true);
  EXPECT_EQ(all.size(), 4u);
  auto live = ranked_search_opts(m, "arrow", std::nullopt, false);
  EXPECT_EQ(live.size(), 3u);
  // Each live entry has the token in its content or tags, and none carries a file tag or a vector,
  // which leaves these two rankings.
  for (const auto& r : live) EXPECT_EQ(r.legs, (std::vector<std::string>{"lexical", "recency"}));
  // Without a lexical, anchor or semantic match there is no candidate, and recency alone adds
  // none.
  EXPECT_TRUE(ranked_search_opts(m, "   ", std::nullopt, false).empty());
}

TEST(MemoryRetrieval, FusedScoreOfFirstInTwoRankingsIsTwoSixtyFirsts) {
  ProjectMemory m;
  m.context = {make("a", "alpha beta", 100), make("b", "gamma", 50)};
  auto r = ranked_search_opts(m, "alpha", std::nullopt, false);
  ASSERT_EQ(r.size(), 1u);
  // "b" does not match and so takes no place in the recency ranking. "a" is first in both
  // rankings: 1/61 + 1/61.
  EXPECT_DOUBLE_EQ(r[0].score, 2.0 / 61.0);
}

TEST(MemoryRetrieval, AnchorTagsMatchTheNamedFile) {
  struct Case {
    const char* query;
    bool hit;
  };
  ProjectMemory m;
  m.context = {make("anch", "about auth", 1, {"file:./src/Auth.rs"})};
  // The tag normalizes to "src/auth.rs". "rs" follows a dot and "th.rs" a letter, so neither
  // starts at a directory boundary.
  for (const Case& c : {Case{"src/auth.rs", true}, Case{"auth.rs", true}, Case{"rs", false}, Case{"th.rs", false}}) {
    auto r = ranked_search_opts(m, c.query, std::nullopt, false);
    // The rejected queries still find the entry through the lexical ranking, so the test looks at
    // the first leg and not at whether a result exists.
    const bool anchored = !r.empty() && r[0].legs.front() == "anchor";
    EXPECT_EQ(anchored, c.hit) << c.query;
  }
}

TEST(MemoryRetrieval, SemanticRankingKeepsTheBestTenOfTheQueryLength) {
  ProjectMemory m;
  for (int i = 0; i < 12; ++i) {
    auto e = make("s" + std::to_string(i), "zz" + std::to_string(i), static_cast<std::uint64_t>(i));
    // Against the query {1, 0} the cosine is 1 / sqrt(1 + 0.01 i²), which falls as i grows: about
    // 0.74 for s9, 0.71 for s10 and 0.67 for s11. All lie far above the 0.05 cut, so it is the
    // limit of ten that drops the last two.
    e.embedding = std::vector<float>{1.0f, static_cast<float>(i) * 0.1f};
    m.context.push_back(e);
  }
  auto other = make("short", "zz", 99);
  // One entry of the wrong length and one of zero magnitude. Both are newer than the rest, so
  // recency would favour them if they became candidates.
  other.embedding = std::vector<float>{1.0f};
  auto zero = make("zero", "zz", 98);
  zero.embedding = std::vector<float>{0.0f, 0.0f};
  m.context.push_back(other);
  m.context.push_back(zero);
  // "qq" occurs in no entry, so candidates can come only from the vectors.
  auto r = ranked_search_opts(m, "qq", std::vector<float>{1.0f, 0.0f}, false);
  ASSERT_EQ(r.size(), 10u);
  for (const auto& x : r) {
    EXPECT_NE(x.id, "short");
    EXPECT_NE(x.id, "zero");
    EXPECT_NE(x.id, "s10");
    EXPECT_NE(x.id, "s11");
  }
}

TEST(MemoryDecay, RetentionFollowsUseAndImportance) {
  const std::uint64_t now = 10 * 86400;
  struct Case {
    const char* name;
    std::uint32_t access;
    float importance;
    std::optional<std::string> last;
    double retention;  // negative: left out
  };
  // The expected values have the form exp(-days / strength), with a strength of 2.6 at importance
  // 0.3 and 4.0 at importance 1. That gives about 0.215 and 0.368 after four days. Importance 0.1
  // expects the same 2.6 as 0.3, which shows the floor.
  const Case cases[] = {
      {"never retrieved, 4 days", 0, 0.3f, std::nullopt, -1},
      {"one retrieval 4 days ago", 1, 0.3f, "1970-01-07T00:00:00+00:00", std::exp(-4.0 / 2.6)},
      {"unparseable last access falls back", 1, 0.3f, "yesterday", std::exp(-4.0 / 2.6)},
      {"importance below the floor", 1, 0.1f, std::nullopt, std::exp(-4.0 / 2.6)},
      {"importance one", 1, 1.0f, std::nullopt, std::exp(-4.0 / 4.0)},
  };
  for (const auto& c : cases) {
    ProjectMemory m;
    // Written four days before now, the same age as the valid last access on 1970-01-07, so the
    // fallback case expects the same number.
    auto e = make("e", "x", now - 4 * 86400);
    e.access_count = c.access;
    e.importance = c.importance;
    e.last_accessed = c.last;
    m.context = {e};
    retrieval::RankedResult r{"e", "x", {}, {}, "context", e.added_at, 1.0};
    auto out = decay::blend_results({r}, m, now, false);
    if (c.retention < 0) {
      EXPECT_TRUE(out.empty()) << c.name;
      // With the last argument true the faded entry is kept. Its retention is about 0.021, yet the
      // score of 1.0 drops only to 0.05, so the factor applied to the score has a lower bound.
      auto kept = decay::blend_results({r}, m, now, true);
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_NEAR(kept[0].second, 0.021, 0.001) << c.name;
      EXPECT_DOUBLE_EQ(kept[0].first.score, 0.05) << c.name;
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_NEAR(out[0].second, c.retention, 1e-3) << c.name;
  }
}

TEST(MemoryDecay, ReinforceCountsOnceAndConsolidationSkipsOrCompacts) {
  ProjectMemory m;
  m.gotchas = {make("g", "x", 1)};
  // The id is passed twice but counts as one use, and the access time is the given second, 86400,
  // written as a date.
  EXPECT_EQ(decay::reinforce(m, {"g", "g"}, 86400), 1u);
  EXPECT_EQ(m.gotchas[0].access_count, 1u);
  EXPECT_EQ(m.gotchas[0].last_accessed, "1970-01-02T00:00:00+00:00");
  // Section names are matched by case, a known name outside the accepted set is refused, and the
  // singular form maps to the plural.
  EXPECT_EQ(decay::canonical_section("Gotchas"), std::nullopt);
  EXPECT_EQ(decay::canonical_section("active_work"), std::nullopt);
  EXPECT_EQ(decay::canonical_section("gotcha"), "gotchas");

  const repo::Context ctx = repo::Context::at(std::filesystem::temp_directory_path());
  ProjectMemory big;
  // Nine live and three closed entries make twelve. Only the live ones count towards the
  // threshold, so this is still too few.
  for (int i = 0; i < 9; ++i) big.gotchas.push_back(make("l" + std::to_string(i), "live", 1));
  for (int i = 0; i < 3; ++i) {
    auto c = make("c" + std::to_string(i), "closed", 1);
    c.valid_to = "2026-01-01T00:00:00+00:00";
    big.gotchas.push_back(c);
  }
  auto never = [](std::string_view) -> Result<std::string> { return fail("unused"); };
  auto below = decay::consolidate_mem(big, std::string("gotchas"), never, 5, ctx);
  ASSERT_EQ(below.size(), 1u);
  EXPECT_EQ(decay::consolidation_json(below[0]).dump(), R"({"section":"gotchas","live_before":9,"compacted":0,"skipped":{"BelowThreshold":9}})");

  // The tenth live entry reaches the threshold.
  big.gotchas.push_back(make("l9", "live", 1));
  std::string asked;
  auto seven = [&](std::string_view prompt) -> Result<std::string> {
    asked = std::string(prompt);
    // The reply is a fenced list of seven items, more than the five asked for, to show that the
    // surplus is cut.
    return std::string("```json\n[\"a\",\"b\",\"c\",\"d\",\"e\",\"f\",\"") + std::string(1200, 'x') + "\"]\n```";
  };
  auto done = decay::consolidate_mem(big, std::nullopt, seven, 77, ctx);
  // Without a named section three sections are reported, and gotchas is the second.
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[1].compacted, 5u);
  EXPECT_FALSE(done[1].skipped);
  EXPECT_EQ(asked.rfind("Compress these 10 'gotchas' entries into at most 5 dense entries.", 0), 0u);
  // Three closed entries are kept in front, followed by the five new ones that replace the ten
  // live entries.
  ASSERT_EQ(big.gotchas.size(), 8u);
  EXPECT_EQ(big.gotchas[0].id, "c0");
  EXPECT_EQ(big.gotchas[3].content, "a");
  EXPECT_EQ(big.gotchas[3].tags, (std::vector<std::string>{"compacted"}));
  EXPECT_EQ(big.gotchas[3].added_by, "zelk-compactor");
  EXPECT_FALSE(big.gotchas[3].sig.has_value());

  // Text before the fence makes the reply unusable. The section must then keep its ten entries,
  // since replacing them would lose data.
  auto text_first = [](std::string_view) -> Result<std::string> { return std::string("Sure: ```json [\"a\"]```"); };
  for (int i = 0; i < 10; ++i) big.context.push_back(make("x" + std::to_string(i), "ctx", 1));
  auto bad = decay::consolidate_mem(big, std::string("context"), text_first, 1, ctx);
  ASSERT_TRUE(bad[0].skipped);
  EXPECT_TRUE(std::holds_alternative<decay::BadReply>(*bad[0].skipped));
  EXPECT_EQ(big.context.size(), 10u);
}

}  // namespace
}  // namespace zelk::memory
