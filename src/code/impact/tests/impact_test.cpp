/*
 * Checks the impact analysis on graphs from three origins: checkpoints recorded in a scratch
 * repository, work trees scanned from a temporary directory, and node lists built by hand and
 * handed straight to the engine. The current time is passed in, so ages in seconds can be compared
 * exactly. Several cases write files after the checkpoint is recorded, which shows that callers
 * found on disk count beside those from the stored graph. The remaining cases pin the JSON text,
 * the summary wording and the confidence thresholds.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "code/entrypoints/entrypoints.hpp"
#include "code/graph_ops/tests/graph_repo.hpp"
#include "code/impact/impact.hpp"
#include "zelk/json.hpp"

namespace zelk::impact {
namespace {

using checkpoint::testing::make_node;
using graph_testing::GraphRepo;

// Milliseconds, and divisible by 1,000, so the same instant can also be recorded in seconds
// without rounding.
constexpr std::uint64_t kStampMs = 1'700'000'000'000ULL;

// An axum-style service: the route registered in main.rs reaches db::save
// through create_order.
const std::vector<std::pair<std::string, std::string>> kService = {
    {"src/db.rs", "pub fn save(x: i32) -> i32 {\n    x\n}\n"},
    {"src/orders.rs", "pub fn create_order() -> i32 {\n    save(1)\n}\n"},
    {"src/main.rs",
     "fn main() {\n    let app = Router::new().route(\"/api/orders\", post(create_order));\n    serve(app);\n}\n"},
};

// Fixes only the wall clock that ages are measured against. The walk and feature budgets keep
// their defaults, including the steady clock, so they still run in real time.
ImpactEnv at(std::uint64_t now_ms) {
  ImpactEnv env;
  env.now_ms = now_ms;
  return env;
}

TEST(ImpactRecords, HedgeUnknownAndPrimarySymbol) {
  // The lengths are in bytes, not characters, so a non-ASCII character in either text counts more
  // than once.
  EXPECT_EQ(kHedge.size(), 175u);
  EXPECT_EQ(kUnknownSummary.size(), 88u);
  const Json j = to_json(unknown_impact("none"));
  // A missing staleness drops the key altogether, unlike a caller's missing file, which is written
  // as null.
  EXPECT_FALSE(j.contains("graphStalenessSecs"));
  EXPECT_EQ(j["severity"], "unknown");
  EXPECT_EQ(j["confidence"], "low");
  // Both slash styles separate path parts, so only lib.rs is left of the mixed path. An empty file
  // name leaves the phrase with its trailing space, and a single symbol is returned by itself
  // without the file.
  EXPECT_EQ(primary_symbol({"a", "b"}, "./src\\lib.rs"), "symbols in lib.rs");
  EXPECT_EQ(primary_symbol({"a", "b"}, ""), "symbols in ");
  EXPECT_EQ(primary_symbol({"only"}, "x.rs"), "only");
}

TEST(ImpactRecords, JsonKeepsItsBytes) {
  DeleteImpact d;
  d.summary = "s";
  d.severity = ImpactSeverity::feature_loss;
  // The second caller has no file, to pin the null in the output. The transitive count below is
  // set to 3 with two callers listed, so it has to be copied from the record and not derived from
  // the list.
  d.directCallers = {{"main", "a.py", "function_definition", "exact"}, {"<anonymous>", std::nullopt, "lambda", "name_only"}};
  d.transitiveCallerCount = 3;
  d.features = {{"serve", "http_route", "main", "a.py", 2, {"main", "helper"}}};
  d.confidence = Confidence::medium;
  d.hedge = "h";
  d.graphSource = "checkpoint";
  d.graphStalenessSecs = 60;
  d.truncated = true;
  // Comparing the dumped text rather than parsed values makes the order of the keys part of the
  // check.
  EXPECT_EQ(json::dump(to_json(d)),
            R"j({"summary":"s","severity":"feature_loss","leaf":false,"directCallers":[)j"
            R"j({"symbol":"main","file":"a.py","kind":"function_definition","confidence":"exact"},)j"
            R"j({"symbol":"<anonymous>","file":null,"kind":"lambda","confidence":"name_only"}],)j"
            R"j("transitiveCallerCount":3,"features":[{"name":"serve","kind":"http_route","entrySymbol":"main",)j"
            R"j("file":"a.py","hops":2,"path":["main","helper"]}],"confidence":"medium","hedge":"h",)j"
            R"j("graphSource":"checkpoint","graphStalenessSecs":60,"truncated":true})j");
  // A record nobody filled in already reads as unknown with low confidence, so a default value
  // never looks like a verdict that deletion is fine.
  EXPECT_EQ(json::dump(to_json(DeleteImpact{})),
            R"j({"summary":"","severity":"unknown","leaf":false,"directCallers":[],"transitiveCallerCount":0,)j"
            R"j("features":[],"confidence":"low","hedge":"","graphSource":"","truncated":false})j");
}

TEST(ImpactFromCheckpoint, FeatureReachedWithStalenessAndConfidence) {
  GraphRepo repo;
  repo.checkpoint("cp", kStampMs, kService);
  // Cleared before the analysis, so that entry points remembered from an earlier test cannot
  // answer for this repository.
  entrypoints::clear_caches();
  // One hour after the stamp: 3,600,000 ms become 3,600 s, well under the one-day limit for high
  // confidence.
  const DeleteImpact d = analyze_deletion(repo.root(), "src/db.rs", {"save"}, at(kStampMs + 3'600'000));
  EXPECT_EQ(d.graphSource, "checkpoint");
  EXPECT_EQ(d.graphStalenessSecs, 3600u);
  EXPECT_EQ(d.severity, ImpactSeverity::feature_loss);
  ASSERT_EQ(d.features.size(), 1u);
  EXPECT_EQ(d.features[0].name, "Orders");
  EXPECT_EQ(d.features[0].kind, "http_route");
  // The route's handler is itself the direct caller of save, so the distance is one hop; the
  // registration in main adds none.
  EXPECT_EQ(d.features[0].hops, 1u);
  EXPECT_EQ(d.features[0].path, (std::vector<std::string>{"create_order", "save"}));
  EXPECT_EQ(d.summary, "Deleting `save` breaks **Orders** — the `create_order` route calls it directly.");
  ASSERT_EQ(d.directCallers.size(), 1u);
  EXPECT_EQ(d.directCallers[0].symbol, "create_order");
  EXPECT_EQ(d.confidence, Confidence::high);

  // Colour is off so that whole lines can be matched as plain substrings.
  const std::string text = render_text(d, "save", "src/db.rs", false);
  EXPECT_NE(text.find("    create_order src/orders.rs · function_item\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    Orders (1 hop)\n"), std::string::npos) << text;

  // The file on disk wins over the checkpoint: a new caller written since is counted.
  repo.write("src/db.rs", "pub fn save(x: i32) -> i32 {\n    x\n}\n\nfn audit() -> i32 {\n    save(2)\n}\n");
  // Both create_order and audit now call save. The clock stands exactly at the stamp, which gives
  // an age of 0 and not a missing one.
  const DeleteImpact merged = analyze_deletion(repo.root(), "src/db.rs", {"save"}, at(kStampMs));
  EXPECT_EQ(merged.directCallers.size(), 2u);
  EXPECT_EQ(merged.graphStalenessSecs, 0u);
}

TEST(ImpactFromCheckpoint, ConfidenceTable) {
  struct Case {
    std::uint64_t age_s;
    bool name_only;
    bool truncated;
    std::string source;
    Confidence want;
  };
  // The rows sit on the edges of the rule. High needs a checkpoint younger than 86,400 s, a
  // complete walk and callers not matched by name only. One shortcoming gives medium, while
  // name-only callers combined with truncation or an age above 604,800 s give low. A work tree
  // graph gets medium at best here.
  const std::vector<Case> cases = {
      {86'399, false, false, "checkpoint", Confidence::high},   {86'400, false, false, "checkpoint", Confidence::medium},
      {100, false, true, "checkpoint", Confidence::medium},     {100, true, false, "checkpoint", Confidence::medium},
      {100, true, true, "checkpoint", Confidence::low},         {604'801, true, false, "checkpoint", Confidence::low},
      {604'800, true, false, "checkpoint", Confidence::medium}, {0, true, false, "worktree", Confidence::medium},
      {0, true, true, "worktree", Confidence::low},             {0, false, false, "worktree", Confidence::medium},
  };
  for (const auto& c : cases) {
    DeleteImpact d;
    d.severity = ImpactSeverity::callers_only;
    d.graphSource = c.source;
    // Work tree rows leave the staleness unset, as a scan does, so their age of 0 is never used.
    if (c.source == "checkpoint") d.graphStalenessSecs = c.age_s;
    d.truncated = c.truncated;
    // The rows that are not name-only mix exact and import_resolved, so either kind of match must
    // be good enough for high.
    d.directCallers = {{"a", {}, "k", c.name_only ? "name_only" : "exact"},
                       {"b", {}, "k", c.name_only ? "name_only" : "import_resolved"}};
    EXPECT_EQ(confidence_for(d), c.want) << c.age_s << " " << c.name_only << c.truncated << c.source;
  }
  // Seconds and milliseconds stamps age alike.
  GraphRepo secs, millis;
  // 1,700,000,000 s and 1,700,000,000,000 ms are the same instant, so both repositories must
  // report an age of 5 s.
  secs.checkpoint("s", kStampMs / 1000, kService);
  millis.checkpoint("m", kStampMs, kService);
  EXPECT_EQ(analyze_deletion(secs.root(), "src/db.rs", {"save"}, at(kStampMs + 5'000)).graphStalenessSecs, 5u);
  EXPECT_EQ(analyze_deletion(millis.root(), "src/db.rs", {"save"}, at(kStampMs + 5'000)).graphStalenessSecs, 5u);
  // A future stamp is no age; an unknown symbol is the unknown verdict with the checkpoint's staleness.
  const DeleteImpact ghost = analyze_deletion(millis.root(), "src/db.rs", {"ghost"}, at(kStampMs - 5'000));
  EXPECT_EQ(ghost.severity, ImpactSeverity::unknown);
  EXPECT_EQ(ghost.graphSource, "checkpoint");
  EXPECT_EQ(ghost.graphStalenessSecs, 0u);
  EXPECT_EQ(ghost.confidence, Confidence::low);
}

TEST(ImpactFromWorkTree, ScanWhenThereIsNoCheckpoint) {
  zelk_test::TempDir dir("zelk-impact");
  // The directory is still empty, so neither a checkpoint nor a scan yields nodes and the source
  // is "none".
  const DeleteImpact none = analyze_deletion(dir.path(), "a.py", {"f"}, at(kStampMs));
  EXPECT_EQ(none.graphSource, "none");
  EXPECT_EQ(none.severity, ImpactSeverity::unknown);
  EXPECT_FALSE(none.graphStalenessSecs);

  // A chain in which h calls g and g calls f: f has one direct and one indirect caller, and h has
  // none.
  zelk_test::write_file(dir / "a.py", "def f():\n    return 1\n\ndef g():\n    return f()\n\ndef h():\n    return g()\n");
  const DeleteImpact d = analyze_deletion(dir.path(), "a.py", {"f"}, at(kStampMs));
  EXPECT_EQ(d.graphSource, "worktree");
  EXPECT_FALSE(d.graphStalenessSecs);
  EXPECT_EQ(d.severity, ImpactSeverity::callers_only);
  EXPECT_EQ(d.transitiveCallerCount, 2u);
  // The number in brackets is the transitive count less the callers named: 2 - 1 = 1.
  EXPECT_EQ(d.summary, "Used by `g` (+1 more) — no user-facing feature reached within 8 hops.");
  EXPECT_EQ(d.confidence, Confidence::medium);
  const DeleteImpact leaf = analyze_deletion(dir.path(), "a.py", {"h"}, at(kStampMs));
  EXPECT_EQ(leaf.severity, ImpactSeverity::leaf_safe);
  EXPECT_TRUE(leaf.leaf);

  // A checkpoint without nodes: unknown from the checkpoint.
  GraphRepo repo;
  // An empty checkpoint still counts as the source; the analysis reports its age rather than
  // "none".
  repo.checkpoint("empty", kStampMs, {});
  const DeleteImpact empty = analyze_deletion(repo.root(), "", {"f"}, at(kStampMs + 1'000));
  EXPECT_EQ(empty.graphSource, "checkpoint");
  EXPECT_EQ(empty.graphStalenessSecs, 1u);
  EXPECT_EQ(empty.severity, ImpactSeverity::unknown);
}

TEST(ImpactWalk, CyclesDepthLimitAndTargets) {
  // chain c0 <- c1 <- ... <- c10 (ci calls c(i-1)), and a cycle x <-> y.
  std::vector<models::AstNode> nodes;
  for (int i = 0; i <= 10; ++i) {
    auto n = make_node(fmt::format("id{}", i), fmt::format("c{}", i), "a.py");
    // Dependencies name the callee, so the walk towards callers has to follow these edges
    // backwards.
    if (i > 0) n.dependencies = {{fmt::format("c{}", i - 1), {}}};
    nodes.push_back(n);
  }
  auto x = make_node("x", "x", "b.py");
  x.dependencies = {{"y", {}}};
  auto y = make_node("y", "y", "b.py");
  y.dependencies = {{"x", {}}};
  nodes.push_back(x);
  nodes.push_back(y);
  zelk_test::TempDir dir("zelk-impact");
  // c9 and c10 lie beyond the eighth hop, so the count stops at 8 and the result is marked
  // truncated.
  const DeleteImpact deep = build_impact_from_nodes(nodes, "a.py", {"c0"}, dir.path());
  EXPECT_EQ(deep.transitiveCallerCount, 8u);  // c1..c8; c8 not expanded
  EXPECT_TRUE(deep.truncated);
  // Also eight callers, but c10 at the last hop has no caller of its own. Reaching the limit is
  // not truncation unless something is left behind it.
  const DeleteImpact two = build_impact_from_nodes(nodes, "a.py", {"c2"}, dir.path());
  EXPECT_EQ(two.transitiveCallerCount, 8u);  // c3..c10
  EXPECT_FALSE(two.truncated);
  // y calls x and x calls y. The walk comes back to its own target, which is not counted, leaving
  // y alone.
  const DeleteImpact cycle = build_impact_from_nodes(nodes, "b.py", {"x"}, dir.path());
  EXPECT_EQ(cycle.transitiveCallerCount, 1u);
  // Two targets, one calling the other: neither counts as a caller.
  const DeleteImpact both = build_impact_from_nodes(nodes, "a.py", {"c9", "c10", "c10"}, dir.path());
  EXPECT_EQ(both.transitiveCallerCount, 0u);
  EXPECT_EQ(both.severity, ImpactSeverity::leaf_safe);
  EXPECT_EQ(both.summary.rfind("No callers found in the graph for `symbols in a.py`", 0), 0u);

  // Ten transitive callers, two direct ones.
  std::vector<models::AstNode> fan = {make_node("t", "target", "t.py")};
  for (const char* d : {"parse_args", "emit_event"}) {
    auto n = make_node(d, d, "t.py");
    n.dependencies = {{"target", {}}};
    fan.push_back(n);
  }
  for (int i = 0; i < 8; ++i) {
    auto n = make_node(fmt::format("u{}", i), fmt::format("up{}", i), "t.py");
    // Even numbers call emit_event and odd ones parse_args, so all eight sit two hops from the
    // target.
    n.dependencies = {{i % 2 ? "parse_args" : "emit_event", {}}};
    fan.push_back(n);
  }
  // Ten callers less the two named leave 8. emit_event comes first although parse_args was added
  // first, because direct callers are sorted by symbol.
  const DeleteImpact wide = build_impact_from_nodes(fan, "t.py", {"target"}, dir.path());
  EXPECT_EQ(wide.summary, "Used by `emit_event`, `parse_args` (+8 more) — no user-facing feature reached within 8 hops.");
}

// Changes in several files: with a checkpoint, every changed file is parsed afresh before any of
// the impacts is computed, and the records come in the order of the changes.
TEST(ImpactOfChanges, AllChangedFilesFreshThenOneRecordEachInOrder) {
  GraphRepo repo;
  repo.checkpoint("cp", kStampMs, kService);
  entrypoints::clear_caches();
  // Since the checkpoint: db.rs gained purge, and orders.rs a caller of it.
  repo.write("src/db.rs", "pub fn save(x: i32) -> i32 {\n    x\n}\n\npub fn purge() -> i32 {\n    0\n}\n");
  repo.write("src/orders.rs",
             "pub fn create_order() -> i32 {\n    save(1)\n}\n\npub fn cancel_order() -> i32 {\n    purge()\n}\n");
  // db.rs is listed before orders.rs, whose new function calls purge, so handling one file at a
  // time would miss that caller. The repeated db.rs entry must give a record of its own and not be
  // merged with the first.
  const auto [files, source] = analyze_changes(
      repo.root(), {{"src/db.rs", {"purge"}}, {"src/orders.rs", {"create_order"}}, {"src/db.rs", {"purge"}}},
      at(kStampMs));
  EXPECT_EQ(source, "checkpoint");
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].file, "src/db.rs");
  EXPECT_EQ(files[1].file, "src/orders.rs");
  EXPECT_EQ(files[2].file, "src/db.rs");
  // The caller of purge is known only from the fresh parse of the second file.
  ASSERT_EQ(files[0].direct_callers.size(), 1u);
  EXPECT_EQ(files[0].direct_callers[0].symbol, "cancel_order");
  EXPECT_EQ(files[2].direct_callers.size(), 1u);
  EXPECT_EQ(files[2].transitive_caller_count, files[0].transitive_caller_count);

  // Nothing to analyse: empty records, source "none".
  zelk_test::TempDir empty("zelk-impact");
  // b.py comes with no symbols and still gets its record, so callers can match results to changes
  // by position.
  const auto [none, none_source] = analyze_changes(empty.path(), {{"a.py", {"f"}}, {"b.py", {}}}, at(kStampMs));
  EXPECT_EQ(none_source, "none");
  ASSERT_EQ(none.size(), 2u);
  for (const auto& f : none) {
    EXPECT_TRUE(f.direct_callers.empty());
    EXPECT_TRUE(f.features.empty());
    EXPECT_EQ(f.transitive_caller_count, 0u);
    // With no graph, having no callers proves nothing, so the record must not claim to be a leaf.
    EXPECT_FALSE(f.leaf);
    EXPECT_FALSE(f.truncated);
  }
  EXPECT_EQ(none[1].file, "b.py");
}

}  // namespace
}  // namespace zelk::impact
