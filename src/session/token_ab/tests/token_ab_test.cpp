// The token A/B report over hand-written runs files.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "session/token_ab/token_ab.hpp"

namespace {

using namespace zelk::token_ab;

std::string run_line(const char* id, const char* arm, const char* cls, const char* size, std::uint64_t tokens,
                     double cost, int turns, bool hit, const char* extra = "") {
  return fmt::format(R"({{"id":"{}","arm":"{}","class":"{}","size":"{}","expect_hit":{},"result":{{"usage":{{"input_tokens":{},"cache_read_input_tokens":0}},"total_cost_usd":{},"num_turns":{}}}{}}})"
                     "\n",
                     id, arm, cls, size, hit ? "true" : "false", tokens, cost, turns, extra);
}

TEST(TokenAb, PercentilesAreNearestRank) {
  std::vector<std::int64_t> twenty;
  for (int i = 20; i >= 1; --i) twenty.push_back(i);
  EXPECT_EQ(percentile(twenty, 50), 10);
  EXPECT_EQ(percentile(twenty, 95), 19);
  EXPECT_EQ(percentile({7}, 95), 7);
  EXPECT_EQ(percentile({3, 1}, 50), 1);
  EXPECT_EQ(percentile({3, 1}, 95), 3);
  EXPECT_EQ(percentile_f({0.5, 0.1, 0.3}, 50), 0.3);
}

TEST(TokenAb, EmptyFileHasNoCleanPairs) {
  const Report r = render_text("", false);
  EXPECT_EQ(r.text,
            "TOKEN A/B — measured provider telemetry (plain − zelk; positive = Zelk arm used less)\n"
            "  0 clean pairs of 0 questions; 0 question(s) excluded (a run errored, was truncated, or an arm is "
            "missing — its tokens would understate the failing arm).\n"
            "  No clean pairs — nothing to report.\n");
  EXPECT_EQ(r.bad_lines, 0u);
}

TEST(TokenAb, PairsArmsExcludesBrokenQuestionsAndFormatsDeltas) {
  std::string data;
  data += run_line("q1", "plain", "ignored", "ignored", 20000, 0.5, 9, false);
  data += run_line("q1", "zelk", "fix", "2k", 10000, 0.458, 5, true);
  data += run_line("q2", "plain", "fix", "10k", 9999, 0.0, 3, true, R"(,"extra":1)");
  data += run_line("q2", "zelk", "fix", "10k", 0, 0.0, 3, true);
  data += run_line("q3", "zelk", "fix", "2k", 1, 0.0, 1, true);                             // one arm only
  data += run_line("q4", "Plain", "fix", "2k", 1, 0.0, 1, true);                            // neither arm
  data += run_line("q5", "plain", "fix", "2k", 1, 0.0, 1, true, R"(,"run_error":true)");    // errored
  data += run_line("q5", "zelk", "fix", "2k", 1, 0.0, 1, true);
  data += "  \r\n";
  data += R"({"id":"q6","arm":"zelk","class":"x"})" "\n";                                    // no size
  data += R"({"id":"q7","id":"q7","arm":"zelk","class":"x","size":"s"})" "\n";                // repeated key
  const Report r = render_text(data, false);
  EXPECT_EQ(r.bad_lines, 2u);
  EXPECT_NE(r.text.find("  2 clean pairs of 5 questions; 3 question(s) excluded"), std::string::npos) << r.text;
  // The sizes come from the zelk arm; "10k" sorts before "2k".
  EXPECT_NE(r.text.find("BY REPO SIZE\n"
                        "  10k      n=1   Δinput p50      +9999 p95      +9999   Δcost p50  $+0.000 p95  $+0.000   "
                        "Δturns p50   +0   hits zelk 1/1 plain 1/1\n"
                        "  2k       n=1   Δinput p50     +10.0k p95     +10.0k   Δcost p50  $+0.042 p95  $+0.042   "
                        "Δturns p50   +4   hits zelk 1/1 plain 0/1\n"),
            std::string::npos)
      << r.text;
  EXPECT_NE(r.text.find("OVERALL\n  all      n=2 "), std::string::npos) << r.text;
}

}  // namespace
