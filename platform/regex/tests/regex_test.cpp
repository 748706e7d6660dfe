/*
 * Checks search, find_all and escape against known answers, then runs the same patterns in two
 * ways and compares the results. One way uses machine code from the start, the other interprets
 * and turns to machine code only after reaching a limit. A search has three outcomes, true, false
 * and nullopt for giving up, so the checks compare the optional itself and not just its truth.
 */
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
  // Offset 3 is the end of the three-byte pattern, where the parenthesis is found to be missing.
  EXPECT_EQ(bad.error().message, "missing closing parenthesis at offset 3");
}

TEST(RegexSearch, CatastrophicBacktrackingGivesUp) {
  auto evil = zr::Regex::compile("^(a+)+$");
  ASSERT_TRUE(evil);
  // A run of 40 letters can be divided between the two plus signs in 2^39 ways, and the final !
  // makes them all fail. A limit ends the attempt first, hence nullopt and not false.
  EXPECT_EQ(evil->search(std::string(40, 'a') + "!"), std::nullopt);
}

TEST(RegexEscape, MatchesTheTextLiterally) {
  for (std::string_view text : {"a.b", "f(x)", "[x]{2}", "a+b*c?", "^$|\\", "c++ / #tag", "x-y"}) {
    // For example, a+b*c? becomes a\+b\*c\?, which matches just those six characters; unescaped it
    // would not match its own text.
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
  // The interpreter's depth grows with the rounds of the group, so the default of 10'000 would be
  // too low for 200'000 of them.
  roomy.depth_limit = 10'000'000;
  auto alternating = zr::Regex::compile("^(?:(a)|b)*$", roomy);
  ASSERT_TRUE(alternating);
  std::string subject;
  for (int i = 0; i < 200'000; ++i) subject.push_back(i % 2 ? 'a' : 'b');
  EXPECT_EQ(alternating->search(subject), true);
  const auto all = alternating->find_all(subject);
  // After the first match find_all tries once more at the end of the subject, where ^ cannot hold,
  // so no empty match follows.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].start(), 0u);
  EXPECT_EQ(all[0].end(), subject.size());
  EXPECT_EQ(alternating->search(subject + "c"), false);
}

// A pattern compiled to machine code on demand answers as one compiled at
// once, long subjects the interpreter gives up on included.
TEST(RegexSearch, InterpretedPatternsAnswerAsCompiledOnes) {
  const std::string long_run(300'000, 'x');
  // The result is 3 + 20'000 * 3 = 60'003 bytes, with more repeated flags than the default depth
  // limit of 10'000.
  std::string many_flags = "rm ";
  for (int i = 0; i < 20'000; ++i) many_flags += "-r ";
  const std::vector<std::string> patterns{
      R"(^(rm\s+(-[rRf]+\s+)+|rm\s+.*-[rRf]))",
      R"(^git\s+\w+.*(--force|--hard|-f\b|-D\b))",
      R"(^git\s+push.*\s+(main|master|prod))",
      R"(^(npm|pnpm|yarn|pip|pip3|cargo|gem|brew)\s+(install|add|i)\b)",
      R"(\bstraße\b)",
      "push$",
  };
  // Long runs come with and without the part a pattern looks for, and the subject ending in a line
  // feed is where the two settings of $ differ.
  const std::vector<std::string> subjects{
      "",
      "rm -rf build",
      "rm notes.txt",
      many_flags + "x",
      many_flags,
      "git commit -m " + long_run,
      "git commit -m " + long_run + " --force",
      "git push origin " + long_run + " main",
      "git push origin " + long_run,
      "pip install " + long_run,
      "die straße " + long_run,
      "git push\n",
      "a\xff" "b",
  };
  for (const bool dollar_endonly : {false, true}) {
    for (const auto& pattern : patterns) {
      zr::Options jit;
      jit.dollar_endonly = dollar_endonly;
      zr::Options interpreted = jit;
      interpreted.jit_on_demand = true;
      auto compiled = zr::Regex::compile(pattern, jit);
      auto plain = zr::Regex::compile(pattern, interpreted);
      ASSERT_TRUE(compiled && plain) << pattern;
      for (const auto& subject : subjects) {
        const std::string shown = pattern + " on " + subject.substr(0, 40) + " (" + std::to_string(subject.size()) + ")";
        // Equal optionals show agreement only: two searches that both give up pass as well.
        EXPECT_EQ(plain->search(subject), compiled->search(subject)) << shown;
        const auto a = plain->find_all(subject);
        const auto b = compiled->find_all(subject);
        // Must stop the test on a mismatch, as the loop below indexes b by the size of a.
        ASSERT_EQ(a.size(), b.size()) << shown;
        for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].groups, b[i].groups) << shown;
      }
    }
  }
}
