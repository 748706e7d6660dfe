#include <gtest/gtest.h>

#include "zelk/text.hpp"

namespace zelk::text {
namespace {

TEST(TextExtra, CharLenLowerAndJoin) {
  const std::string mixed = "a\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80\xFF";  // a é … 😀 and a stray byte
  std::vector<std::size_t> steps;
  for (std::size_t i = 0; i < mixed.size(); i += char_len(mixed, i)) steps.push_back(char_len(mixed, i));
  EXPECT_EQ(steps, (std::vector<std::size_t>{1, 2, 3, 4, 1}));
  EXPECT_EQ(char_len("", 0), 0u);
  EXPECT_EQ(char_len("\xE2\x80", 0), 1u);       // a cut sequence is one stray byte
  EXPECT_EQ(char_len("\xED\xA0\x80", 0), 1u);   // a surrogate is not well formed
  EXPECT_EQ(char_len("\xC0\xAF", 0), 1u);       // nor an overlong form

  EXPECT_TRUE(is_utf8("plain \xC3\xA9"));
  EXPECT_FALSE(is_utf8("x\xFFy"));
  // Long runs of ASCII are passed over a word at a time: a sequence, good or
  // bad, is still found at every offset around and across a word's edge.
  for (std::size_t at = 0; at < 20; ++at) {
    const std::string before(at, 'a'), after(20, 'b');
    EXPECT_TRUE(is_utf8(before + "\xE2\x80\xA6" + after)) << at;
    EXPECT_FALSE(is_utf8(before + "\xFF" + after)) << at;
    EXPECT_FALSE(is_utf8(before + "\xE2\x80")) << at;        // cut at the very end
    EXPECT_FALSE(is_utf8(before + "\xED\xA0\x80" + after)) << at;  // a surrogate
  }

  EXPECT_EQ(to_lower_keeping_bytes("R\xC3\x89SUM\xC3\x89"), "r\xC3\xA9sum\xC3\xA9");
  EXPECT_EQ(to_lower_keeping_bytes("AB\xFF" "C"), "ab\xFF" "c");  // malformed: ASCII only, bytes kept

  using Words = std::vector<std::string>;
  EXPECT_EQ(join(Words{}, ", "), "");
  EXPECT_EQ(join(Words{"a"}, ", "), "a");
  EXPECT_EQ(join(Words{"a", "b", "c"}, "`, `"), "a`, `b`, `c");
}

TEST(TextExtra, FloorCharBoundary) {
  const std::string s = "a\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80";  // a é … 😀: sequences start at 0 1 3 6
  const std::size_t want[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 10};
  for (std::size_t at = 0; at < std::size(want); ++at) EXPECT_EQ(floor_char_boundary(s, at), want[at]) << at;
  EXPECT_EQ(floor_char_boundary("", 0), 0u);
  EXPECT_EQ(floor_char_boundary("\x80\x80x", 1), 0u);  // stray continuation bytes at the start
}

}  // namespace
}  // namespace zelk::text
