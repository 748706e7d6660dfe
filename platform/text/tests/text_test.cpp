#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(TextLines, SplitAtLineFeedsWithoutAFinalEmptyLine) {
  using V = std::vector<std::string_view>;
  struct Case {
    std::string_view text;
    V lines;
  };
  const Case cases[] = {
      {"", V{}},
      {"a", V{"a"}},
      {"a\n", V{"a"}},
      {"a\r\nb\r\n", V{"a", "b"}},
      {"a\n\nb", V{"a", "", "b"}},
      {"\n", V{""}},
      {"a\rb\r", V{"a\rb"}},
  };
  for (const auto& c : cases) EXPECT_EQ(zt::split_lines(c.text), c.lines) << c.text;
  // Kept, a carriage return at the end of a last line without a line feed is
  // the one difference.
  for (const auto& c : cases) {
    if (!c.text.ends_with('\r')) {
      EXPECT_EQ(zt::split_lines(c.text, zt::LastLineCr::kept), c.lines) << c.text;
    }
  }
  EXPECT_EQ(zt::split_lines("a\rb\r", zt::LastLineCr::kept), V{"a\rb\r"});
  EXPECT_EQ(zt::split_lines("a\r\nb\r", zt::LastLineCr::kept), (V{"a", "b\r"}));
  EXPECT_EQ(zt::split_lines("\r", zt::LastLineCr::kept), V{"\r"});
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

// The ASCII bytes are trimmed without a property lookup: each must still
// be trimmed exactly when the lookup calls it space, at either end and beside
// texts that end or start in characters outside ASCII.
TEST(TextTrim, AsciiBytesAgreeWithTheUnicodeProperty) {
  for (int b = 0; b < 0x80; ++b) {
    const std::string c(1, static_cast<char>(b));
    const bool space = zt::is_unicode_space(static_cast<char32_t>(b));
    EXPECT_EQ(zt::trim_start(c + "x"), space ? "x" : c + "x") << b;
    EXPECT_EQ(zt::trim_end("x" + c), space ? "x" : "x" + c) << b;
    EXPECT_EQ(zt::trim_end("\u00e9" + c), space ? "\u00e9" : "\u00e9" + c) << b;
  }
  struct Case {
    std::string text, trimmed;
  };
  const Case cases[] = {
      {"\u00a0 \t", ""},               // space outside ASCII under ASCII space
      {"a\u2003 \n", "a"},             // the same after content
      {" \u3000a\u00a0", "a"},         // outside ASCII at both ends
      {"\xe2\x80 ", "\xe2\x80"},         // a cut sequence, then space: content
      {"\xff", "\xff"},
      {"\u00e9", "\u00e9"},
  };
  for (const auto& c : cases) EXPECT_EQ(zt::trim(c.text), c.trimmed) << c.text;
}

TEST(TextUtf8, StepsThroughWellFormedSequencesAndSingleBadBytes) {
  struct Case {
    std::string text;
    char32_t value;
    std::size_t length;
    bool valid;
  };
  const Case cases[] = {
      {"a", U'a', 1, true},
      {"\xC3\xA9", U'é', 2, true},
      {"\xE2\x82\xAC", U'€', 3, true},
      {"\xF0\x9F\x98\x80", U'😀', 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\xC0\xAF", 0xFFFD, 1, false},          // overlong
      {"\xE0\x80\xAF", 0xFFFD, 1, false},      // overlong
      {"\xED\xA0\x80", 0xFFFD, 1, false},      // an encoded surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // above U+10FFFF
      {"\xE2\x82", 0xFFFD, 1, false},          // cut short
      {"\x80", 0xFFFD, 1, false},              // a stray continuation byte
      {"\xFF", 0xFFFD, 1, false},
  };
  for (const Case& c : cases) {
    const zt::Utf8Char got = zt::utf8_at(c.text, 0);
    EXPECT_EQ(got.value, c.value) << testing::PrintToString(c.text);
    EXPECT_EQ(got.length, c.length) << testing::PrintToString(c.text);
    EXPECT_EQ(got.valid, c.valid) << testing::PrintToString(c.text);
  }
  // Stepping visits every character once, bad bytes one by one.
  const std::string mixed = "a\xE2\x82\xAC\xE2\x82z";
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < mixed.size(); at = zt::utf8_next(mixed, at)) starts.push_back(at);
  EXPECT_EQ(starts, (std::vector<std::size_t>{0, 1, 4, 5, 6}));
}

TEST(TextJoinAndSources, JoinAndTheSourceExtensions) {
  EXPECT_EQ(zt::join(std::vector<std::string>{}, ", "), "");
  EXPECT_EQ(zt::join(std::vector<std::string>{"a"}, ", "), "a");
  EXPECT_EQ(zt::join(std::vector<std::string>{"a", "", "c"}, ", "), "a, , c");
  EXPECT_EQ(zt::source_extensions().size(), 20u);
  for (const char* ext : {"py", "rs", "tsx", "kts", "h", "swift"}) EXPECT_TRUE(zt::is_source_extension(ext)) << ext;
  for (const char* ext : {"PY", ".py", "txt", "", "toml"}) EXPECT_FALSE(zt::is_source_extension(ext)) << ext;
  const std::pair<const char*, const char*> languages[] = {
      {"py", "Python"}, {"jsx", "JavaScript"}, {"tsx", "TSX"}, {"hpp", "C++"}, {"h", "C"}, {"kts", "Kotlin"},
      {"cs", "C#"},     {"txt", ""},           {"", ""},       {"Py", ""}};
  for (const auto& [ext, language] : languages) EXPECT_EQ(zt::source_language(ext), language) << ext;
  for (std::string_view ext : zt::source_extensions()) EXPECT_FALSE(zt::source_language(ext).empty()) << ext;
}

TEST(TextCut, FirstCharactersAndShortenedCountSequencesNotBytes) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string first;
    std::string shortened;
  };
  const std::vector<Case> cases = {
      {"abcdef", 3, "abc", "ab…"},
      {"abc", 3, "abc", "abc"},
      {"abc", 10, "abc", "abc"},
      {"h\xc3\xa9llo", 2, "h\xc3\xa9", "h…"},
      {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80x", 2, "\xf0\x9f\x98\x80\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80…"},
      // A byte that begins no sequence counts as one character.
      {"a\xff" "bc", 2, "a\xff", "a…"},
      {"", 4, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zt::first_chars(c.text, c.n), c.first) << c.text << " " << c.n;
    EXPECT_EQ(zt::shortened(c.text, c.n), c.shortened) << c.text << " " << c.n;
  }
  EXPECT_EQ(zt::first_chars("abc", 0), "");
}
