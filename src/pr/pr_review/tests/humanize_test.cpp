/*
 * Checks how raw policy, taste and blast lines become findings a person can read, and how changed
 * symbols and intent log lines become short descriptions. Small tables feed one input at a time,
 * while longer calls pass several lines together to test merging and order. Most texts are
 * compared as exact strings, so rewording a message means changing it here too. The last test
 * covers the reader of the rules file instead.
 */
#include "pr/pr_review/humanize.hpp"

#include <gtest/gtest.h>

#include "pr/pr_review/rules.hpp"

namespace {

using namespace zelk::pr;

TEST(PrHumanize, ViolationLinesLocationsAndMerging) {
  struct Case {
    std::string line;
    std::optional<std::string> file;
    std::optional<std::uint32_t> line_no;
    std::string title;
  };
  const Case cases[] = {
      {"Forbidden Call: Node 'a' calls 'b' (src/auth.py:12)", "src/auth.py", 12, "Unsafe call to `b`"},
      {"Forbidden Call: Node 'a' calls 'b' (src/auth.py:12a)", "src/auth.py:12a", std::nullopt, "Unsafe call to `b`"},
      {"Forbidden Call: Node 'a' calls 'b' (Makefile)", std::nullopt, std::nullopt, "Unsafe call to `b`"},
      {"Forbidden Call: Node 'a' calls 'b' (x.py:99999999999)", "x.py", std::nullopt, "Unsafe call to `b`"},
      {"Forbidden Call: no names", std::nullopt, std::nullopt, "Unsafe call to `a blocked function`"},
      {"Protected Node Deleted: 'login' has been removed!", std::nullopt, std::nullopt, "Sensitive code was removed: `login`"},
      {"   ", std::nullopt, std::nullopt, "Policy check flagged this change"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto found = humanize_findings({c.line}, {}, {});
    // This has to stop the test, because `found[0]` is read next and an empty vector has no such
    // element.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].file, c.file);
    EXPECT_EQ(found[0].line, c.line_no);
    EXPECT_EQ(found[0].title, c.title);
  }
  // The place is part of what makes two findings equal: the two lines at `a.py:1` merge with count
  // 2, the one at `a.py:2` stays apart, so three lines give two findings.
  auto twice = humanize_findings({"Forbidden Call: Node 'a' calls 'b' (a.py:1)", "Forbidden Call: Node 'a' calls 'b' (a.py:1)",
                                  "Forbidden Call: Node 'a' calls 'b' (a.py:2)"},
                                 {}, {});
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(twice[0].count, 2u);
  // Critical before a warning appended earlier.
  auto sorted = humanize_findings({"Layer Violation: 'api' layer node 'n' eventually calls 'db' (1 hops) (a.py:1)",
                                   "Forbidden Call: Node 'a' calls 'b' (a.py:1)"},
                                  {}, {});
  EXPECT_EQ(sorted[0].severity, "critical");
  EXPECT_EQ(sorted[1].title, "Crosses an architecture boundary");
}

TEST(PrHumanize, TastesBlastAndSummary) {
  // Five equal lines collapse into one finding that counts 5 places. The r0 taste, appended last
  // and seen once, still comes out ahead of it.
  std::vector<std::string> tastes(5, "a.py: use snake case (rule: r1, confidence 0.90)");
  tastes.push_back("b.py: prefer early return (rule: r0, confidence 0.95)");
  std::vector<std::string> blast = {"a", "b", "c", "d", "e", "f"};
  auto found = humanize_findings({}, tastes, blast);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].title, "Prefer early return");
  EXPECT_EQ(found[1].count, 5u);
  EXPECT_TRUE(found[1].detail.starts_with("5 places"));
  EXPECT_EQ(found[2].title, "This change ripples into 6 other places");
  // Four names are spelled out and the rest are counted: 6 - 4 = 2 more.
  EXPECT_NE(found[2].detail.find("`a`, `b`, `c`, `d` and 2 more"), std::string::npos);

  std::vector<HumanFinding> mix(3);
  mix[0].severity = "critical";
  mix[1].severity = mix[2].severity = "advisory";
  EXPECT_EQ(build_summary(3, 5, "MODERATE", mix),
            "This update changes 3 files (5 code blocks in all). A few things here are worth a careful look. Things "
            "to look at: 1 needs attention, 2 style suggestions.");
  // A ripple into another place does not count as an issue, and a count of 1 takes the singular
  // noun.
  EXPECT_EQ(build_summary(1, 1, "LOW", humanize_findings({}, {}, {"x"})),
            "This update changes 1 file (1 code block in all). Nothing here looks risky. No issues found.");
}

TEST(PrHumanize, KindWordsWhatAndWhy) {
  // `_item_item` has nothing besides its suffixes to name it, so it falls back to `block`, while
  // `module` passes through unchanged.
  const std::pair<std::string, std::string> kinds[] = {{"function_item", "function"}, {"method_declaration", "function"},
                                                       {"impl_item", "implementation"}, {"class_definition", "class"},
                                                       {"_item_item", "block"}, {"module", "module"}};
  for (const auto& [kind, word] : kinds) EXPECT_EQ(kind_word(kind), word) << kind;
  std::vector<ChangedSymbol> s = {{"a", "added", {}, {}}, {"b", "added", {}, {}}, {"c", "modified", {}, {}}, {"d", "deleted", {}, {}}};
  EXPECT_EQ(describe_changes(s), "1 block changed, 2 added, 1 removed");
  EXPECT_EQ(describe_changes({}), "updated");
  // "Short one." is too brief to stand as the summary, so the text is cut by length instead: 237
  // bytes plus the three UTF-8 bytes of the ellipsis make 240.
  std::string long_text = "Short one. " + std::string(300, 'x');
  auto cut = summarize_intent(long_text);
  EXPECT_TRUE(cut.ends_with("…"));
  EXPECT_EQ(cut.size(), 237u + std::string("…").size());
  EXPECT_EQ(summarize_intent("  This first sentence is long enough. And more text."), "This first sentence is long enough.");

  ASSERT_TRUE(intent_log_line(R"({"intent":"fix","timestamp":-3})"));
  // A fractional timestamp costs the entry its time but not the entry itself; a blank or non-text
  // intent rejects the whole line.
  EXPECT_FALSE(intent_log_line(R"({"intent":"fix","timestamp":1.5})")->when);
  EXPECT_FALSE(intent_log_line(R"({"intent":"   "})"));
  EXPECT_FALSE(intent_log_line(R"({"intent":5})"));
  EXPECT_FALSE(intent_log_line("not json"));

  // Symbols are grouped by file even when another file stands between them, so `x` and `z` share
  // the first entry. The fallback's blank text is not taken as a reason, which leaves `why` empty.
  auto intents = build_change_intents({{"a.py", "x", "added"}, {"b.py", "y", "deleted"}, {"a.py", "z", "modified"}}, {},
                                      {}, FallbackIntent{"   ", 5, "me"});
  ASSERT_EQ(intents.size(), 2u);
  EXPECT_EQ(intents[0].symbols.size(), 2u);
  EXPECT_FALSE(intents[0].why);
  EXPECT_EQ(intents[1].symbols[0].to_json().dump(), R"({"name":"y","action":"deleted"})");
}

TEST(PrInvariantRules, FormsTheReaderRefuses) {
  struct Case {
    std::string text;
    bool read;
  };
  // Unknown keys are tolerated, but a known key must have its exact form: a null is not the same
  // as an absent key, `cannot_call` takes one string and not a list, and a repeated key is refused
  // rather than letting one value win.
  const Case cases[] = {
      {"", false},
      {"{}", true},
      {R"({"protected_nodes":["a"],"other":[1]})", true},
      {R"({"layer_rules":[{"from":"a"}]})", false},
      {R"({"layer_rules":[{"from":"a","cannot_call":["b"]}]})", false},
      {R"({"forbidden_calls":["a"],"forbidden_calls":["b"]})", false},
      {R"({"forbidden_calls":"a"})", false},
      {R"({"forbidden_calls":null})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_invariant_rules(c.text).has_value(), c.read) << c.text;
  EXPECT_EQ(parse_invariant_rules(R"({"protected_nodes":["a"]})")->protected_nodes, std::vector<std::string>{"a"});
}

}  // namespace
