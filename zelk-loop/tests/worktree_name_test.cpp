// Worktree names: labels to names, and free variants of taken names.

#include <set>

#include <gtest/gtest.h>

#include "zelk_loop/worktree_name.hpp"

namespace zelk_loop::worktree_name {
namespace {

// Checks the two steps that lead to a worktree name. from_label strips branch and change-type
// prefixes from a free-form label, turns the rest into lower-case words joined by single dashes
// and shortens it, or gives nullopt if nothing usable is left. unique then asks the caller's
// predicate whether a name is taken and tries the suffixes -2, -3 and so on up to -1000. The
// second test records each name asked about, to check the order and number of attempts.
TEST(WorktreeName, FromLabelTable) {
  // Prefixes are stripped repeatedly ("Fix: feat: x" gives "x"), but one with nothing after it
  // becomes the name itself. Long names are cut to 40 bytes, at a dash where that keeps enough:
  // "abc-" is too short a remainder, so that row is cut inside the word.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"feat/Add OAuth login", "add-oauth-login"},
      {"refs/remotes/origin/fix/crash-on-start", "crash-on-start"},
      {"fix(auth): Handle expired tokens", "handle-expired-tokens"},
      {"fix(auth: x", "fix-auth-x"},
      {"Fix: feat: x", "x"},
      {"feat:", "feat"},
      {"feat/", "feat"},
      {"feat/   ", "feat"},
      {"FEAT/Login", "login"},
      {"feature/login", "login"},
      {"  chore/  docs: tidy up  ", "tidy-up"},
      {"wip: ", "wip"},
      {"revert (x): y", "y"},
      {"Chore (deps): bump", "bump"},
      {"!!!", std::nullopt},
      {"", std::nullopt},
      {"\xC3\x9C" "berpr\xC3\xBC" "fe   Logs", "berpr-fe-logs"},
      {"\xE2\x84\xAA" "elvin", "kelvin"},  // the Kelvin sign lower-cases to k
      {"Implement the new onboarding flow for enterprise customers", "implement-the-new-onboarding-flow-for"},
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrst", "abcdefghijklmnopqrstuvwxyzabcdefghijklmn"},
      {"short-word another-very-long-word-that-ends-late", "short-word-another-very-long-word-that"},
      {"abc-defghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz", "abc-defghijklmnopqrstuvwxyzabcdefghijklm"},
  };
  for (const auto& [label, name] : cases) {
    SCOPED_TRACE(label);
    EXPECT_EQ(from_label(label), name);
    if (name) {
      EXPECT_LE(name->size(), max_len);
      EXPECT_EQ(name->find("--"), std::string::npos);
    }
  }
  EXPECT_EQ(strip_prefixes("  origin/feature/x  "), "x");
}

TEST(WorktreeName, UniqueTable) {
  const std::string b45(45, 'a');
  struct Case {
    std::string base;
    std::set<std::string> taken;  // "*" takes everything
    std::string expected;
  };
  const std::string cut_at_dash = std::string(37, 'c') + "-x";  // cut for "-2" ends in '-'
  const std::string two_byte = std::string(37, 'd') + "\xC3\xA9" + "zz";  // budget 38 falls in é
  const std::string four_byte = std::string(36, 'e') + "\xF0\x9F\x98\x80" + "z";
  // A suffix of two bytes leaves 40 - 2 = 38 for the stem. A character that would be split there
  // is dropped whole, so four_byte falls back to 36 bytes. A dash exposed by the cut goes too, but
  // "fix-" is not cut and keeps its own.
  const Case cases[] = {
      {"login", {}, "login"},
      {b45, {}, b45},
      {"login", {"login"}, "login-2"},
      {"login", {"login", "login-2", "login-3"}, "login-4"},
      {b45, {b45}, std::string(38, 'a') + "-2"},
      {"fix-", {"fix-"}, "fix--2"},
      {cut_at_dash, {cut_at_dash}, std::string(37, 'c') + "-2"},
      {two_byte, {two_byte}, std::string(37, 'd') + "-2"},
      {four_byte, {four_byte}, std::string(36, 'e') + "-2"},
      {"login", {"*"}, "login-1000"},
      {b45, {"*"}, b45 + "-1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    std::vector<std::string> asked;
    const auto got = unique(c.base, [&](std::string_view name) {
      asked.emplace_back(name);
      return c.taken.contains("*") || c.taken.contains(std::string(name));
    });
    EXPECT_EQ(got, c.expected);
    if (!c.taken.contains("*")) {
      EXPECT_EQ(asked.back(), got);
    } else {
      // The base itself plus the 999 suffixes from -2 to -1000.
      EXPECT_EQ(asked.size(), 1000u);
    }
    // Starts at 1 because the base is asked about as given, even at 45 bytes.
    for (std::size_t i = 1; i < asked.size(); ++i) EXPECT_LE(asked[i].size(), max_len) << asked[i];
  }
  // The stems held to 37, 36 and 35 bytes for the longer suffixes.
  std::vector<std::string> asked;
  (void)unique(b45, [&](std::string_view name) {
    asked.emplace_back(name);
    return true;
  });
  // Index 0 is the bare base, so index n carries the suffix n + 1.
  EXPECT_EQ(asked[9], std::string(37, 'a') + "-10");
  EXPECT_EQ(asked[99], std::string(36, 'a') + "-100");
  EXPECT_EQ(asked[999], std::string(35, 'a') + "-1000");
}

}  // namespace
}  // namespace zelk_loop::worktree_name
