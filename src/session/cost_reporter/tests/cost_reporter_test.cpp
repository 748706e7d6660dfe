/*
 * Checks the rate chosen for a model name, the cache arithmetic and the compact line, all through
 * breakdown_for with no session store.
 */
#include <gtest/gtest.h>

#include "session/cost_reporter/cost_reporter.hpp"

namespace {

using zelk::cost_reporter::breakdown_for;

TEST(CostReporter, PricesByTheFirstFamilyTheModelNames) {
  struct Case {
    const char* model;
    double in, out;
  };
  // "gpt-4o-mini" and "gemini-1.5" show table order and substring matching, while "Opus" misses
  // its family by case and gets the default.
  const Case cases[] = {{"claude-opus-4", 0.015, 0.075},   {"claude-sonnet", 0.003, 0.015},
                        {"gpt-4o-mini", 0.005, 0.015},     {"gpt-4-turbo", 0.01, 0.03},
                        {"gemini-2.0-flash", 0.0001, 0.0004}, {"gemini-1.5", 0.00025, 0.001},
                        {"Opus", 0.003, 0.015},            {"unknown", 0.003, 0.015}};
  for (const Case& c : cases) {
    auto b = breakdown_for(c.model, 2000, 1000, 0, 0);
    EXPECT_DOUBLE_EQ(b.input_cost, 2 * c.in) << c.model;
    EXPECT_DOUBLE_EQ(b.output_cost, c.out) << c.model;
  }
  // With no plain input or output, the total must equal the cache cost, which shows that savings
  // are not subtracted.
  auto b = breakdown_for("sonnet", 0, 0, 10000, 1000);
  EXPECT_DOUBLE_EQ(b.cache_cost, 1 * 0.003 * 1.25 + 0.1 * 10 * 0.003);
  EXPECT_DOUBLE_EQ(b.cache_savings, 0.9 * 10 * 0.003);
  EXPECT_DOUBLE_EQ(b.total_cost, b.cache_cost);
}

TEST(CostReporterFormat, CompactLine) {
  EXPECT_EQ(breakdown_for("claude-sonnet", 1200, 300, 0, 0).format_compact(),
            "~$0.0081 (1200 in/300 out tokens, claude-sonnet)");
}

}  // namespace
