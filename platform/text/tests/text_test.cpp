#include <gtest/gtest.h>

#include "zelk/text.hpp"

namespace zt = zelk::text;

TEST(TextLower, FullUnicodeMappingAndAsciiFastPath) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Hello WORLD", "hello world"},
      {"ÄÖÜ Straße", "äöü straße"},
      {"ΣΊΣΥΦΟΣ", "σίσυφος"},  // the final sigma takes its final form
      {"İ", "i\u0307"},       // the root locale keeps the combining dot
      {"a\xff" "B", "a\ufffd" "b"},  // an invalid byte becomes U+FFFD
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(zt::to_lower(c.in), c.out) << c.in;
  EXPECT_EQ(zt::to_lower_ascii("ÄB"), "Äb");
}

TEST(TextTrim, UnicodeAndAsciiForms) {
  EXPECT_EQ(zt::trim("\u00a0\u2003 x y \t\u3000"), "x y");
  EXPECT_EQ(zt::trim(" \n "), "");
  EXPECT_EQ(zt::trim_start("  a "), "a ");
  EXPECT_EQ(zt::trim_end("  a \u2028"), "  a");
  // Invalid bytes are content, never space.
  EXPECT_EQ(zt::trim(" \xff "), "\xff");
  EXPECT_EQ(zt::trim_ascii("\u00a0x\u00a0"), "\u00a0x\u00a0");
  EXPECT_EQ(zt::trim_ascii("\v\f x \r\n"), "x");
  EXPECT_EQ(zt::trim_end_ascii("\t x \v\f\r\n"), "\t x");
  EXPECT_EQ(zt::trim_end_ascii("x\u00a0"), "x\u00a0");
  EXPECT_EQ(zt::trim_end_ascii(" \n "), "");
  EXPECT_TRUE(zt::equals_ascii_ci("GiT", "gIt"));
  EXPECT_FALSE(zt::equals_ascii_ci("git", "gits"));
}
