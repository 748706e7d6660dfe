// The zones' glob matcher: what each pattern form covers, and that no
// pattern, however written, makes a match take more than linear time.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "host/host_db/zone_db.hpp"

namespace {

using zelk::host_db::glob_match;

TEST(HostZoneGlob, PatternFormsMatchTheWholePath) {
  const struct {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"src/**", "src/a/b.rs", true},
      {"src/**", "src/", true},
      {"src/**", "src", false},
      {"*.md", "README.md", true},
      {"*.md", "docs/README.md", false},
      {"src/**/*.rs", "src/a/main.rs", true},
      {"src/**/*.rs", "src/main.rs", false},
      {"**", "", true},
      {"**", "a/b/c", true},
      {"*", "", true},
      {"*", "a/b", false},
      {"a.b", "axb", false},
      {"a.b", "a.b", true},
      {"ab?", "a", true},
      {"ab?", "ab", true},
      {"ab?", "abb", false},
      {"(a", "(a", false},
      {"(a", "a", false},
      {"srcDOUBLESTAR", "src/x/y.rs", true},
      {"***", "a/b", true},
      {"src/*", "src/a/b", false},
      {"SRC/**", "src/a", false},
      {"src/**", "./src/a", false},
      {"src/**", "src\\a", false},
      {"a|b", "b", true},
      {"x", "xx", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.path), c.match) << c.pattern << " vs " << c.path;
}

TEST(HostZoneGlob, TranslationEscapesDotsAndSpellsStars) {
  EXPECT_EQ(zelk::host_db::glob_to_regex("src/**/*.rs"), "^src/.*/[^/]*\\.rs$");
  EXPECT_EQ(zelk::host_db::glob_to_regex("***"), "^.*[^/]*$");
}

// A backtracking matcher needs about 2^5000 steps for this pair; an
// automaton reads the path once.
TEST(HostZoneGlob, NestedRepetitionAgainstALongPathAnswersAtOnce) {
  const std::string path(5000, 'a');
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(glob_match("(a+)+b", path));
  EXPECT_FALSE(glob_match("(a|aa)*(a|aa)*c", path));
  EXPECT_TRUE(glob_match("(a+)+", path));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(HostZoneGlob, APatternTooBigToCompileMatchesNothing) {
  // Nested counted repetition asks for far more program than a pattern may use.
  EXPECT_FALSE(glob_match("((a{1000}){1000}){1000}", std::string(1000, 'a')));
}

}  // namespace
