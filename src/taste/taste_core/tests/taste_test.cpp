// Taste records, extraction and aggregation: the tables of the detectors, the
// rule statuses that weights give, the rule order, and what reads as a rule.

#include <gtest/gtest.h>

#include "taste/cmd_taste/cmd_taste.hpp"
#include "taste/taste_core/taste.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace zelk::taste;
using zelk::Json;

// Checks the taste pipeline in stages, mostly with tables of inputs and expected results. The
// extraction tests feed text straight to the detectors, while the store tests append observations
// to a log in a temporary directory, aggregate them and inspect the rules that come back. The
// record tests cover parsing and sorting without any files. The last tests run the CLAUDE.md sync
// on a temporary project and compare the text it writes.
TEST(TasteExtract, LanguageAndLayer) {
  struct Case {
    const char* path;
    const char* language;
    const char* layer;
  };
  const Case cases[] = {
      {"Cargo.lock", "", "core"},          {"web/package-lock.json", "", "core"},
      {"pnpm-lock.yaml", "", "core"},      {"a.JSON", "json", "core"},
      {"go", "go", "core"},                {"Makefile", "", "core"},
      {"db/schema.sql", "", "data"},       {"db/x.sql", "", "core"},
      {"src/latest.rs", "rust", "test"},   {"scripts/build.sh", "shell", "scripts"},
      {"tools/scripts/a.sh", "shell", "scripts"}, {"web/src/components/B.tsx", "typescript", "frontend"},
      {"app/App.jsx", "javascript", "frontend"},  {"x/api/h.py", "python", "backend"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect_language(c.path), c.language) << c.path;
    EXPECT_EQ(detect_layer(c.path), c.layer) << c.path;
  }
}

// Returns the detail of the first hit for the template, or a JSON null when the detector reported
// nothing; the tests below use is_null to assert that there is no finding.
Json detail_of(std::string_view before, std::string_view after, std::string_view language, std::string_view tmpl) {
  for (auto& h : run_all(before, after, language)) {
    if (h.template_ == tmpl) return h.detail;
  }
  return nullptr;
}

TEST(TasteExtract, Detectors) {
  // The commented-out line holds a `?` too but must not count, so bare stays at 1.
  EXPECT_EQ(detail_of("", "let a = f()?;\nlet b = g().context(\"x\")?;\n// h()?;\n", "rust",
                      "error_handling.with_context"),
            Json::parse(R"({"bare":1,"with_context":1})"));
  // The exported type adds to neither count; only the default function and the braced export do.
  EXPECT_EQ(detail_of("", "export default function f() {}\nexport type T = 1;\nexport { a };\n", "typescript",
                      "naming.exports"),
            Json::parse(R"({"named":1,"default":1})"));
  // Five statements give a total of three: the mixed import counts once, as named, and the
  // side-effect import and the dynamic import() add nothing.
  EXPECT_EQ(detail_of("", "import A, { b } from 'x';\nimport * as N from 'n';\nimport './s.css';\n"
                          "import D from 'd';\nconst m = import('m');\n",
                      "javascript", "imports.style"),
            Json::parse(R"({"namespace":1,"named":1,"default":1})"));

  struct Indent {
    std::vector<int> widths;
    const char* dominant;
  };
  // Widths of the four added lines and the expected winner. The first and last rows are ties, two
  // lines each and one line each, and the narrowest width wins; in the middle row 4 wins with two
  // lines.
  const Indent indents[] = {{{2, 2, 4, 4}, "2"}, {{2, 4, 4, 6}, "4"}, {{2, 4, 6, 8}, "2"}};
  for (const auto& c : indents) {
    std::string text;
    // The width and the current text length go into each line, so no two lines are equal.
    for (int w : c.widths) text += std::string(static_cast<std::size_t>(w), ' ') + "x" + std::to_string(w) + std::to_string(text.size()) + "\n";
    const Json d = detail_of("", text, "python", "formatting.indent");
    ASSERT_TRUE(d.is_object()) << text;
    EXPECT_EQ(d["dominant"], c.dominant);
  }
  // Three indented lines are too few for a finding, while the four-line texts above produce one.
  EXPECT_TRUE(detail_of("", "  a\n  b\n  c\n", "python", "formatting.indent").is_null());
  // Four lines would be enough in python, so here it is the language that rules out a finding.
  EXPECT_TRUE(detail_of("", "  a\n  b\n  c\n  d\n", "json", "formatting.indent").is_null());
  // 96 lines at width 4 and 4 lines at width 3: the rare width does not change the winner but is
  // still listed in widths.
  std::string many;
  for (int i = 0; i < 96; ++i) many += "    a" + std::to_string(i) + "\n";
  for (int i = 0; i < 4; ++i) many += "   b" + std::to_string(i) + "\n";
  const Json d = detail_of("", many, "go", "formatting.indent");
  EXPECT_EQ(d["dominant"], "4");
  EXPECT_EQ(d["widths"], Json::parse("[3,4]"));
  // Lines already in the old text, wherever they moved, are not added; duplicates count twice.
  EXPECT_EQ(added_lines("a\r\nb\n", "b\na\nc\nc\n"), (std::vector<std::string_view>{"c", "c"}));
}

class TasteStore : public ::testing::Test {
 protected:
  // Appends one observation to the log under root. The counter rises between the id and the
  // commit, so obs_0 goes with c1, and each observation gets a commit of its own. A failed
  // assertion here leaves only this helper, not the calling test.
  void observe(const std::string& tmpl, double weight, std::uint64_t ts, Json detail, const std::string& signal = "commit") {
    Observation o;
    o.id = "obs_" + std::to_string(n++);
    o.ts = ts;
    o.commit_sha = "c" + std::to_string(n);
    o.agent_id = "human";
    o.file_path = "web/src/components/A.tsx";
    o.language = "typescript";
    o.layer = "frontend";
    o.rule_template = tmpl;
    o.detail = std::move(detail);
    o.signal = signal;
    o.weight = weight;
    ASSERT_TRUE(append_observations(observations_path(root), {o}).has_value());
  }
  zelk_test::TempDir dir;
  // Initialised from dir, so it must be declared after it. A test may point it elsewhere to start
  // with an empty log.
  stdfs::path root = dir.path();
  int n = 0;
};

TEST_F(TasteStore, StatusesFromWeights) {
  struct Case {
    int positive;
    std::vector<double> negatives;
    RuleStatus status;
  };
  // Confidence is positive weight over total weight: 5/8 is 0.625, 5/13 about 0.385 and 6/12 is
  // 0.5. Rows 1 and 6 have full confidence, but weights of 3 and 1 are too small for active. The
  // times 1000 and 2000 are too close for any decay.
  const Case cases[] = {
      {3, {}, RuleStatus::provisional},
      {5, {-3.0}, RuleStatus::provisional},
      {5, {-2, -2, -2, -2}, RuleStatus::deprecated},
      {6, {-2, -2, -2}, RuleStatus::candidate},
      {5, {}, RuleStatus::active},
      {1, {}, RuleStatus::candidate},
  };
  int k = 0;
  for (const auto& c : cases) {
    // A fresh root for each case, so observations of one row do not add to the next.
    root = dir / ("case" + std::to_string(k++));
    for (int i = 0; i < c.positive; ++i) observe("imports.style", 1.0, 1000, Json::parse(R"({"named":1})"));
    // The detail holds just a boolean, so these signals lower the confidence without touching the
    // import counts.
    for (double w : c.negatives) observe("imports.style", w, 1000, Json::parse(R"({"signal_only":true})"), "rewind");
    auto set = aggregate(root, 2000);
    ASSERT_TRUE(set.has_value());
    ASSERT_EQ(set->rules.size(), 1u);
    EXPECT_EQ(set->rules[0].status, c.status) << c.positive << " " << c.negatives.size();
  }
}

TEST_F(TasteStore, AggregationKeepsIdAndApprovalDecaysAndRejectsUndo) {
  for (int i = 0; i < 3; ++i) observe("imports.style", 1.0, 1000, Json::parse(R"({"named":1})"));
  auto first = aggregate(dir.path(), 1000);
  ASSERT_TRUE(first.has_value());
  const std::string id = first->rules[0].id;
  // `rule_` plus the 32 characters of a UUID without its dashes.
  EXPECT_EQ(id.size(), 37u);
  EXPECT_EQ(first->rules[0].statement, "Prefer named imports (`import { a, b } from …`) — 3/3 adds use them.");
  ASSERT_TRUE(*set_user_decision(dir.path(), id, true));
  // 65 days later: two whole periods, 0.81.
  auto later = aggregate(dir.path(), 1000 + 65 * 86400);
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->rules[0].id, id);
  EXPECT_TRUE(later->rules[0].user_approved);
  EXPECT_NEAR(later->rules[0].confidence, 0.81, 1e-9);
  ASSERT_TRUE(*set_user_decision(dir.path(), id, false));
  EXPECT_EQ(load_rules(dir.path()).rules[0].status, RuleStatus::deprecated);
  // Aggregating at the time of the observations means no decay, so weight 3 at confidence 1.0 is
  // provisional again. The rejection survives only as user_approved being false.
  auto again = aggregate(dir.path(), 1000);
  EXPECT_EQ(again->rules[0].status, RuleStatus::provisional);
  EXPECT_FALSE(again->rules[0].user_approved);
  EXPECT_FALSE(*set_user_decision(dir.path(), "rule_none", true));
}

TEST_F(TasteStore, StatementsPerTemplate) {
  observe("naming.exports", 1.0, 1, Json::parse(R"({"named":2,"default":1})"));
  // The string value is tallied as a choice. Each width gets one vote, and the tie goes to `2`,
  // which sorts first, hence a support of 1 although there are two observations.
  observe("formatting.indent", 1.0, 1, Json::parse(R"({"dominant":"2"})"));
  observe("formatting.indent", 1.0, 1, Json::parse(R"({"dominant":"4"})"));
  auto set = aggregate(dir.path(), 2);
  ASSERT_TRUE(set.has_value());
  std::map<std::string, std::string> by;
  for (const auto& r : set->rules) by[r.template_] = r.statement;
  EXPECT_EQ(by["naming.exports"], "Export style is split in typescript — named at 67%.");
  EXPECT_EQ(by["formatting.indent"], "Indent typescript files with 2 spaces (1 commits agree).");
}

TEST(TasteRecords, WhatReadsAsARule) {
  Rule r;
  r.id = "rule_x";
  r.status = RuleStatus::active;
  // A null summary is accepted, while the edit below that erases the key is refused: the field
  // must be present.
  r.summary = nullptr;
  const Json good = rule_to_json(r);
  EXPECT_TRUE(read_rule_text(good.dump()).has_value());
  // Each edit works on its own copy of the good record, so one change is tested at a time.
  auto edit = [&](auto change) {
    Json j = good;
    change(j);
    return j.dump();
  };
  EXPECT_FALSE(read_rule_text(edit([](Json& j) { j["status"] = "Active"; })).has_value());
  EXPECT_FALSE(read_rule_text(edit([](Json& j) { j.erase("summary"); })).has_value());
  EXPECT_FALSE(read_rule_text(edit([](Json& j) { j["first_seen"] = 1.5; })).has_value());
  EXPECT_FALSE(read_rule_text(edit([](Json& j) { j["last_seen"] = -1; })).has_value());
  // A whole number will do for confidence, and unknown keys are tolerated, whereas the times above
  // must be non-negative integers.
  EXPECT_TRUE(read_rule_text(edit([](Json& j) { j["confidence"] = 1; })).has_value());
  EXPECT_TRUE(read_rule_text(edit([](Json& j) { j["extra"] = 1; })).has_value());
  EXPECT_FALSE(read_rule_text(R"({"id":"a","id":"b"})").has_value());

  Json shared = Json::array({good, edit([](Json& j) { j.erase("examples"); }), good});
  // The edit helper returns text, so this element is a JSON string until it is parsed back into an
  // object. It then lacks examples and is the one of three that gets dropped.
  shared[1] = Json::parse(shared[1].get<std::string>());
  EXPECT_EQ(read_shared_rules(shared).size(), 2u);
  EXPECT_TRUE(read_shared_rules(Json::parse("[1,2]")).empty());
}

TEST(TasteRecords, RuleOrder) {
  // The ids are the input positions. Active comes first with 2 and 5 at 0.8, kept in input order
  // by the stable sort, then 0 at 0.5; provisional 4, candidate 3 and deprecated 1 follow,
  // although 1 has the highest confidence.
  std::vector<Rule> rules(6);
  const std::pair<RuleStatus, double> in[] = {{RuleStatus::active, 0.5},    {RuleStatus::deprecated, 0.9},
                                              {RuleStatus::active, 0.8},    {RuleStatus::candidate, 0.7},
                                              {RuleStatus::provisional, 0.2}, {RuleStatus::active, 0.8}};
  for (std::size_t i = 0; i < 6; ++i) {
    rules[i].id = std::to_string(i);
    rules[i].status = in[i].first;
    rules[i].confidence = in[i].second;
  }
  sort_rules(rules);
  std::string order;
  for (const auto& r : rules) order += r.id;
  EXPECT_EQ(order, "250431");
}

TEST(TasteClaudeMd, BlockPlacement) {
  struct Case {
    std::string before;
    std::string after;
  };
  const std::string placeholder =
      "## Project Taste (learned)\n\n_No taste rules learned yet — make a few commits and run `zelk taste mine`._\n";
  // In the last row the old section runs on past the `#` and `###` headings and ends at the next
  // `##` heading. Only the first of the two matching sections is replaced.
  const Case cases[] = {
      {"", "\n\n" + placeholder},
      {"# T\nno newline", "# T\nno newline\n\n" + placeholder},
      {"## Project Taste (learned)\nold\n", "## Project Taste (learned)\nold\n\n" + placeholder},
      {"a\n## Project Taste (learned)\nx\n# h1\n### h3\n## Next\ny\n## Project Taste (learned)\nz",
       "a\n" + placeholder + "\n## Next\ny\n## Project Taste (learned)\nz"},
  };
  for (const auto& c : cases) {
    zelk_test::TempDir dir;
    // An empty before text means that no CLAUDE.md exists, so the sync has to create it.
    if (!c.before.empty()) zelk_test::write_text(dir / "CLAUDE.md", c.before);
    auto n = zelk::cmd_taste::sync_claude_md_inner(dir.path());
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 0u);
    EXPECT_EQ(zelk_test::read_text(dir / "CLAUDE.md"), c.after) << c.before;
  }
}

TEST(TasteClaudeMd, ThirtyRulesAtMostAndAccepts) {
  zelk_test::TempDir dir;
  RuleSet set;
  for (int i = 0; i < 31; ++i) {
    Rule r;
    r.id = "rule_" + std::to_string(i);
    r.statement = "S" + std::to_string(i);
    r.language = "go";
    // Rule 0 is approved but only a candidate, so it must stay out of the block. Rule 1 is
    // approved and active and gets the check mark.
    r.status = i == 0 ? RuleStatus::candidate : RuleStatus::active;
    r.user_approved = i < 2;
    r.positive_weight = i == 1 ? 12.9 : 0.4;
    set.rules.push_back(r);
  }
  // With this copy there are 31 active entries, one more than the block may hold.
  set.rules.push_back(set.rules[5]);
  ASSERT_TRUE(save_rules(dir.path(), set).has_value());
  auto n = zelk::cmd_taste::sync_claude_md_inner(dir.path());
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 30u);
  const std::string text = zelk_test::read_text(dir / "CLAUDE.md");
  EXPECT_EQ(text.find("- S0 "), std::string::npos);
  // Weights are cut to whole numbers, not rounded: 12.9 shows as 12 and 0.4 as 0.
  EXPECT_NE(text.find("- S1 (go, 12 accepts) ✓\n- S2 (go, 0 accepts)\n"), std::string::npos) << text;
}

}  // namespace
