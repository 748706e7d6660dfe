// Verdicts over two symbol tables, the cut calls a judge records, and the
// callers found in a parsed snapshot.

#include <gtest/gtest.h>

#include <sstream>

#include "code/parser/semantic_parser.hpp"
#include "guard/verify_intent/verdict.hpp"
#include "guard/verify_intent/verify.hpp"
#include "zelk/json.hpp"

namespace {

using namespace zelk::verify_intent;
using verdict::Finding;
using verdict::Severity;

// The start line is always 1 here, so rows that differ do so in name, file, hash, kind or export
// flag.
SymbolFacts fact(std::string name, std::string file, std::string hash, bool exported = false,
                 std::string kind = "function_declaration") {
  return SymbolFacts{name, file, kind, hash, 1, exported};
}

// Uses emplace, so a repeated name keeps its first facts, as in a real scan.
SymbolTable table(std::initializer_list<SymbolFacts> facts) {
  SymbolTable t;
  for (const auto& f : facts) t.emplace(f.name, f);
  return t;
}

// Reduces each violation to its finding and symbol so a row can state its expectation briefly;
// reasons are checked separately below.
std::vector<std::pair<Finding, std::string>> findings(const verdict::Verdict& v) {
  std::vector<std::pair<Finding, std::string>> out;
  for (const auto& x : v.violations) out.emplace_back(x.finding, x.symbol);
  return out;
}

TEST(VerifyIntentVerdict, EvaluateTable) {
  struct Case {
    const char* name;
    IntentContract contract;
    SymbolTable base, cur;
    std::vector<std::pair<Finding, std::string>> want;
    // Names expected in requested_changed, unexpected_changed and protected_removed, in that
    // order.
    std::vector<std::string> requested, unexpected, removed;
  };
  const auto pub = fact("api", "src/a.ts", "h1", true);
  const auto priv = fact("inner", "src/a.ts", "h2");
  // A symbol counts as changed when its hash differs, so the moved api with the same hash gives
  // nothing, even though its new file lies outside the allowed paths. An empty allow list makes
  // every change a requested one, except for a protected symbol, which still lands among the
  // unexpected. Allowed paths are byte prefixes: "src/a" covers src/ab.ts, while lib/m.ts is
  // reported once although both x and y changed in it.
  const Case cases[] = {
      {"exported removal approved", {.approved_removals = {"api"}}, table({pub}), {}, {}, {}, {}, {}},
      {"private removal is free", {}, table({priv}), {}, {}, {}, {}, {}},
      {"exported removal blocks", {}, table({pub}), {}, {{Finding::protected_export_removed, "api"}}, {}, {}, {"api"}},
      {"protected private removal blocks",
       {.protected_symbols = {"inner"}},
       table({priv}),
       {},
       {{Finding::protected_export_removed, "inner"}},
       {},
       {},
       {"inner"}},
      {"protected and approved", {.protected_symbols = {"inner"}, .approved_removals = {"inner"}}, table({priv}), {}, {},
       {}, {}, {}},
      {"rename is removal plus addition",
       {},
       table({pub}),
       table({fact("api2", "src/a.ts", "h1", true)}),
       {{Finding::protected_export_removed, "api"}},
       {},
       {},
       {"api"}},
      {"moved but unchanged body", {.allowed_paths = {"lib/"}}, table({pub}), table({fact("api", "other/x.ts", "h1", true)}),
       {}, {}, {}, {}},
      {"empty allow list requests every change", {}, table({pub}), table({fact("api", "src/a.ts", "h9", true)}), {},
       {"api"}, {}, {}},
      {"protected change is advisory",
       {.protected_symbols = {"api"}},
       table({pub}),
       table({fact("api", "src/a.ts", "h9", true)}),
       {{Finding::protected_symbol_changed, "api"}},
       {},
       {"api"},
       {}},
      {"unapproved change",
       {.allowed_symbols = {"other"}},
       table({pub}),
       table({fact("api", "src/a.ts", "h9", true)}),
       {{Finding::unapproved_symbol_changed, "api"}},
       {},
       {"api"},
       {}},
      {"one scope violation per file, byte prefix",
       {.allowed_paths = {"src/a"}},
       table({fact("x", "lib/m.ts", "1"), fact("y", "lib/m.ts", "2"), fact("z", "src/ab.ts", "3")}),
       table({fact("x", "lib/m.ts", "1b"), fact("y", "lib/m.ts", "2b"), fact("z", "src/ab.ts", "3b")}),
       {{Finding::out_of_scope_file, "lib/m.ts"}},
       {"x", "y", "z"},
       {},
       {}},
      {"both empty", {}, {}, {}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    const auto v = verdict::evaluate(c.contract, c.base, c.cur);
    EXPECT_EQ(findings(v), c.want) << c.name;
    EXPECT_EQ(v.requested_changed, c.requested) << c.name;
    // A name sits in either the requested or the unexpected list: with "other" as the only allowed
    // symbol, a change to api moves to the unexpected one.
    EXPECT_EQ(v.unexpected_changed, c.unexpected) << c.name;
    EXPECT_EQ(v.protected_removed, c.removed) << c.name;
    // Comparing two tables says nothing about calls; those are added to a verdict by
    // record_severed.
    EXPECT_TRUE(v.severed_calls.empty()) << c.name;
  }
  const auto v = verdict::evaluate({.protected_symbols = {"inner"}}, table({priv, pub}), {});
  EXPECT_TRUE(v.blocked());
  // Violations follow the table's sorted names and not the order given above, so api is at 0 and
  // inner at 1. The wording depends on why the removal is blocked: inner is named in the contract,
  // api is merely exported.
  EXPECT_EQ(v.violations[1].reason, "The task required inner to remain unchanged.");
  EXPECT_EQ(v.violations[0].reason,
            "api is part of this module's public interface and the task did not authorise removing it.");
}

TEST(VerifyIntentVerdict, CutCallsAreDeduplicatedAsTextsButNotAsViolations) {
  verdict::Verdict v;
  // The same cut call from a to keep is given twice, and b comes before a, to show both effects at
  // once.
  record_severed(v, {{"keep", "b", "b.ts", EdgeConfidence::exact},
                     {"keep", "a", "a.ts", EdgeConfidence::exact},
                     {"keep", "a", "a.ts", EdgeConfidence::exact}});
  // The texts are sorted and unique, so three records leave two lines.
  EXPECT_EQ(v.severed_calls, (std::vector<std::string>{"a -> keep", "b -> keep"}));
  // The violations keep one entry per record in the order given, which is why b.ts comes first.
  ASSERT_EQ(v.violations.size(), 3u);
  EXPECT_EQ(v.violations[0].finding, Finding::protected_call_removed);
  EXPECT_EQ(v.violations[0].file, "b.ts");
  EXPECT_EQ(v.violations[0].kind, "function");
  EXPECT_TRUE(v.blocked());
  const auto j = verdict::to_json(v);
  std::vector<std::string> keys;
  for (const auto& [k, val] : j.items()) keys.push_back(k);
  // Key order is part of the output: the object gives its keys back in the order they were written
  // and not alphabetically.
  EXPECT_EQ(keys, (std::vector<std::string>{"goal", "agent", "session", "worktree", "baseline", "requested_changed",
                                            "unexpected_changed", "protected_removed", "severed_calls", "violations"}));
  EXPECT_EQ(j["violations"][0]["severity"], "blocking");
}

TEST(VerifyIntentVerdict, JsonKeepsItsBytes) {
  verdict::Verdict v;
  v.goal = "tidy";
  v.agent = "claude";
  v.session = "s-1";
  v.worktree = "/w";
  v.baseline = "abc";
  v.requested_changed = {"a"};
  v.protected_removed = {"keep", "other"};
  v.severed_calls = {"a -> keep"};
  // The quotes in the second reason check that text is escaped on output.
  v.violations = {{Finding::protected_call_removed, Severity::blocking, "keep", "b.ts", "function", true, "cut"},
                  {Finding::out_of_scope_file, Severity::advisory, "", "x.md", "", false, "outside \"scope\""}};
  EXPECT_EQ(zelk::json::dump(verdict::to_json(v)),
            R"({"goal":"tidy","agent":"claude","session":"s-1","worktree":"/w","baseline":"abc",)"
            R"("requested_changed":["a"],"unexpected_changed":[],"protected_removed":["keep","other"],)"
            R"("severed_calls":["a -> keep"],"violations":[)"
            R"({"finding":"protected_call_removed","severity":"blocking","symbol":"keep","file":"b.ts",)"
            R"("kind":"function","exported":true,"reason":"cut"},)"
            R"({"finding":"out_of_scope_file","severity":"advisory","symbol":"","file":"x.md","kind":"",)"
            R"("exported":false,"reason":"outside \"scope\""}]})");
  // An empty verdict still carries all ten keys, with empty strings and lists, so a consumer need
  // not test for a missing key.
  EXPECT_EQ(zelk::json::dump(verdict::to_json(verdict::Verdict{})),
            R"({"goal":"","agent":"","session":"","worktree":"","baseline":"","requested_changed":[],)"
            R"("unexpected_changed":[],"protected_removed":[],"severed_calls":[],"violations":[]})");
}

// Parses in-memory sources with one parser and joins their nodes into one list, the shape a scan
// of a snapshot returns.
std::vector<zelk::models::AstNode> parse_ts(const std::vector<std::pair<std::string, std::string>>& files) {
  auto parser = zelk::parser::SemanticParser::create();
  EXPECT_TRUE(parser);
  std::vector<zelk::models::AstNode> out;
  for (const auto& [path, text] : files) {
    auto nodes = parser->parse_file_with_path(text, "ts", path);
    EXPECT_TRUE(nodes);
    for (auto& n : *nodes) out.push_back(n);
  }
  return out;
}

TEST(VerifyIntentDependents, BreadthFirstToDepthThree) {
  // The chain is gone, a, b, c, d, each called by the next, with Zeta and old as further direct
  // callers of gone.
  const auto nodes = parse_ts({{"m.ts",
                                "export function gone() { return 1; }\n"
                                "export function a() { return gone(); }\n"
                                "export function b() { return a(); }\n"
                                "export function c() { return b(); }\n"
                                "export function d() { return c(); }\n"
                                "export function Zeta() { return gone() + 1; }\n"
                                "export function old() { return gone() + 2; }\n"
                                "export function viaOld() { return old(); }\n"}});
  // Stands for the current side: old is left out on purpose, and the hashes are empty because only
  // presence is of interest here.
  const auto cur = table({fact("a", "m.ts", ""), fact("b", "m.ts", ""), fact("c", "m.ts", ""), fact("d", "m.ts", ""),
                          fact("Zeta", "m.ts", ""), fact("viaOld", "m.ts", "")});
  const auto deps = dependents_in(nodes, "gone", "m.ts", cur);
  std::vector<std::pair<std::string, std::uint32_t>> got;
  // Name and depth are compared together, so the order within a depth is checked as well as the
  // distance.
  for (const auto& d : deps) got.emplace_back(d.name, d.depth);
  // Zeta sorts before a; old is gone from the current side, so viaOld is never reached; d is four away.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint32_t>>{{"Zeta", 1}, {"a", 1}, {"b", 2}, {"c", 3}}));
  EXPECT_EQ(deps[0].file, "m.ts");
  EXPECT_TRUE(to_json(deps[0])["certain"].get<bool>());
  // A name that nobody calls and a snapshot without nodes both give an empty list and not a
  // failure.
  EXPECT_TRUE(dependents_in(nodes, "nothing", "m.ts", cur).empty());
  EXPECT_TRUE(dependents_in({}, "gone", "m.ts", cur).empty());
}

TEST(VerifyIntentDependents, DirectCallersSkipSelfCalls) {
  // keep calls itself, so without the rule against self-calls it would be listed as its own caller
  // beside user.
  const auto nodes = parse_ts({{"m.ts",
                                "export function keep(n: number): number { return n ? keep(n - 1) : 0; }\n"
                                "export function user() { return keep(2); }\n"}});
  const auto graph = zelk::callgraph::ReverseGraph::build(nodes);
  const auto callers = direct_callers(graph, "keep", std::string_view("m.ts"));
  ASSERT_EQ(callers.size(), 1u);
  EXPECT_TRUE(callers.contains("user"));
  // Passing no file with a name the graph does not know is allowed and yields an empty set.
  EXPECT_TRUE(direct_callers(graph, "missing", std::nullopt).empty());
}

// Parser kinds are reduced to everyday words: class_method reads as "class" and not "method", a
// variable_declarator counts as a function, and a kind with no word of its own, such as enum_item,
// becomes "symbol".
TEST(VerifyIntentReport, PlainKinds) {
  const std::pair<const char*, const char*> cases[] = {
      {"class_method", "class"},        {"method_definition", "method"}, {"struct_item", "struct"},
      {"interface_declaration", "interface"}, {"function_item", "function"}, {"arrow_function", "function"},
      {"variable_declarator", "function"},    {"enum_item", "symbol"}};
  for (const auto& [kind, word] : cases) EXPECT_EQ(plain_kind(kind), word) << kind;
}

TEST(VerifyIntentReport, FailureAndApprovalTexts) {
  verdict::Verdict v;
  v.goal = "do it";
  // The two blocking entries differ in kind and export flag, since both change the heading:
  // "Deleted exported function" for api and plain "Deleted class" for Box.
  v.violations.push_back({Finding::protected_export_removed, Severity::blocking, "api", "a.ts", "function_declaration",
                          true, "why api"});
  v.violations.push_back({Finding::protected_export_removed, Severity::blocking, "Box", "b.ts", "class_declaration",
                          false, "why box"});
  // Seven advisories, one more than the report lists: s0 to s5 are printed and s6 must be missing.
  for (int i = 0; i < 7; ++i)
    v.violations.push_back({i == 0 ? Finding::out_of_scope_file : Finding::unapproved_symbol_changed,
                            Severity::advisory, "s" + std::to_string(i), "f", "function", false, "r"});
  std::ostringstream out;
  print_failed(out, Style{}, nullptr, "base", v, {}, {});
  const std::string text = out.str();
  EXPECT_NE(text.find("\nINTENT VERIFICATION FAILED\n"), std::string::npos);
  EXPECT_NE(text.find("  Deleted exported function:\n  api()\n"), std::string::npos);
  EXPECT_NE(text.find("  Deleted class:\n  Box()\n"), std::string::npos);
  EXPECT_NE(text.find("Reason\n  why api\n  why box\n"), std::string::npos);
  // The finding picks the label, so the first advisory reads "out of scope" and the others "not
  // requested".
  EXPECT_NE(text.find("  [out of scope] s0\n  [not requested] s1\n"), std::string::npos);
  EXPECT_NE(text.find("  [not requested] s5\n"), std::string::npos);
  EXPECT_EQ(text.find("s6"), std::string::npos);
  // With the last two arguments empty there are no callers to show, and the section's heading has
  // to go as well.
  EXPECT_EQ(text.find("Affected code"), std::string::npos);
  EXPECT_NE(text.find("  zelk restore-symbol api  put it back from the approved baseline\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\nCommit blocked.\n\n"));

  std::ostringstream ok;
  verdict::Verdict clean;
  // The root does not exist, so there is no test result to read and the report holds only the
  // three counts.
  print_verified(ok, Style{}, "/nonexistent", clean);
  // Labels are padded to 34 columns: "Requested functions changed" has 27 characters and gets 7
  // blanks, "Protected exports removed" has 25 and gets 9. A default Style adds no colour codes,
  // so the bytes can be compared directly.
  EXPECT_EQ(ok.str(),
            "\nINTENT VERIFIED\n"
            "Requested functions changed       0\n"
            "Unexpected functions changed      0\n"
            "Protected exports removed         0\n"
            "\nCommit allowed\n\n");
}

}  // namespace
