#include <gtest/gtest.h>

#include "zelk/regex.hpp"

namespace zr = zelk::regex;

TEST(RegexSearch, UnicodeWordBoundariesAnchorsAndErrors) {
  auto word = zr::Regex::compile("\\bstraße\\b");
  ASSERT_TRUE(word);
  EXPECT_EQ(word->search("die straße hier"), true);
  EXPECT_EQ(word->search("straßenbahn"), false);
  EXPECT_EQ(word->search("a\xff" "b"), false);  // invalid UTF-8 in the subject does not match

  zr::Options end_only;
  end_only.dollar_endonly = true;
  auto dollar = zr::Regex::compile("push$", end_only);
  ASSERT_TRUE(dollar);
  EXPECT_EQ(dollar->search("git push\n"), false);
  EXPECT_EQ(zr::Regex::compile("push$")->search("git push\n"), true);

  zr::Options caseless;
  caseless.caseless = true;
  EXPECT_EQ(zr::Regex::compile("ÄRGER", caseless)->search("kein ärger"), true);

  auto bad = zr::Regex::compile("(ab");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "missing closing parenthesis at offset 3");
}

TEST(RegexSearch, CatastrophicBacktrackingGivesUp) {
  auto evil = zr::Regex::compile("^(a+)+$");
  ASSERT_TRUE(evil);
  EXPECT_EQ(evil->search(std::string(40, 'a') + "!"), std::nullopt);
}

TEST(RegexEscape, MatchesTheTextLiterally) {
  for (std::string_view text : {"a.b", "f(x)", "[x]{2}", "a+b*c?", "^$|\\", "c++ / #tag", "x-y"}) {
    auto re = zr::Regex::compile("^" + zr::escape(text) + "$");
    ASSERT_TRUE(re) << text;
    EXPECT_EQ(re->search(text), true) << text;
    EXPECT_EQ(re->search(std::string(text) + "z"), false) << text;
  }
}

// A subject that needs more backtracking room than the JIT's own stack holds
// is matched by the interpreter under the pattern's limits: the answer is the
// same as if the pattern had never been compiled to machine code.
TEST(RegexSearch, LongSubjectBeyondTheJitStackStillMatches) {
  zr::Options roomy;
  roomy.match_limit = 100'000'000;
  roomy.depth_limit = 10'000'000;
  auto alternating = zr::Regex::compile("^(?:(a)|b)*$", roomy);
  ASSERT_TRUE(alternating);
  std::string subject;
  for (int i = 0; i < 200'000; ++i) subject.push_back(i % 2 ? 'a' : 'b');
  EXPECT_EQ(alternating->search(subject), true);
  const auto all = alternating->find_all(subject);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].start(), 0u);
  EXPECT_EQ(all[0].end(), subject.size());
  EXPECT_EQ(alternating->search(subject + "c"), false);
}
