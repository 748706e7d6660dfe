// Accessible labels and relative ages.
#include <gtest/gtest.h>

#include "helpers/terminal/terminal.hpp"
#include "zelk_test/support.hpp"

namespace {

// The match is exact: "TRUE", "yes" and an empty value keep the glyph just as an unset one does.
TEST(Terminal, AccessibleLabels) {
  struct Case {
    std::optional<std::string> value;
    std::string want;
  } cases[] = {{std::nullopt, "✓"}, {"1", "[done]"}, {"true", "[done]"}, {"TRUE", "✓"}, {"yes", "✓"}, {"", "✓"}};
  for (const auto& c : cases) EXPECT_EQ(zelk::a11y_label("✓", "done", c.value), c.want) << c.value.value_or("unset");
}

// The values sit at the edges of the units: 59 and 60 lie on either side of the first minute, and
// 119, 7199 and 172799 are the last seconds before the count would reach two.
TEST(Terminal, HumanAge) {
  struct Case {
    std::uint64_t secs;
    const char* want;
  } cases[] = {{0, "moments ago"}, {59, "moments ago"}, {60, "1m ago"},    {119, "1m ago"},
               {3600, "1h ago"},   {7199, "1h ago"},    {86400, "1d ago"}, {172799, "1d ago"}};
  for (const auto& c : cases) EXPECT_EQ(zelk::human_age(c.secs), c.want) << c.secs;
}

}  // namespace
