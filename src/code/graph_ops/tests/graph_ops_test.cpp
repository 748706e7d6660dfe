/*
 * Checks the graph answers at three levels: the query, explain and path functions on nodes made by
 * hand, the canonical store built from such nodes, and whole commands run against a real git
 * repository. The repository tests first file a checkpoint on a commit; load then derives the view
 * and its reverse graph in the way the direct calls need them. Many expectations are exact strings
 * or bytes, so a change of wording, member order or rounding shows up here.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "code/callgraph/callgraph.hpp"
#include "code/context_slice/context_slice.hpp"
#include "code/graph_ops/graph_command.hpp"
#include "code/graph_ops/graph_ops.hpp"
#include "code/graph_ops/graph_store.hpp"
#include "code/graph_ops/tests/graph_repo.hpp"
#include "zelk/json.hpp"

namespace zelk::graph_ops {
namespace {

using checkpoint::testing::make_node;
using graph_testing::GraphRepo;
using graph_testing::kChainFiles;

// The two belong together: the graph is built from this view's nodes, and the query and path
// functions take both, so mixing the nodes of one load with the graph of another would give ids
// that don't match.
struct Loaded {
  context_slice::GraphView view;
  callgraph::ReverseGraph graph;
};

// The view has to be made before the graph, which is built from its nodes. The repository needs
// its checkpoints by then, as the view is computed from repo.all() at the time of the call.
Loaded load(const GraphRepo& repo) {
  Loaded l;
  l.view = context_slice::current_graph_view(repo.all(), 30);
  l.graph = callgraph::ReverseGraph::build(l.view.nodes);
  return l;
}

// Pins the score steps, the order of hits with equal scores, and the order in which explain lists
// callers.
TEST(GraphOpsQuery, ScoresAndOrder) {
  struct Case {
    std::string identifier, term;
    std::optional<double> score;
  };
  // The steps are 1.0 for an equal name, 0.9 for one equal but for case, 0.75 for a prefix and
  // 0.55 for a match further in. A name shorter than the term gets no score. The accented pair
  // differs only in the case of a non-ASCII letter and must not match, so folding stops at ASCII.
  // An empty term is a prefix of 'x' but equal to an empty name.
  const std::vector<Case> cases = {
      {"Foo", "Foo", 1.0},   {"foo", "Foo", 0.9},      {"FooBar", "Foo", 0.75}, {"getFoo", "Foo", 0.55},
      {"fo", "Foo", {}},     {"\xc3\x89t", "\xc3\xa9t", {}}, {"x", "", 0.75},   {"", "", 1.0},
  };
  for (const auto& c : cases) EXPECT_EQ(match_score(c.identifier, c.term), c.score) << c.identifier << "/" << c.term;

  // Equal score and callers: byte order ('Zeta' before 'alpha'); a non-definition or an id seen before is no hit.
  std::vector<models::AstNode> nodes = {make_node("1", "alpha", "a.py"), make_node("2", "Zeta", "a.py"),
                                        make_node("1", "alphabet", "b.py"),
                                        make_node("3", "alpha", "a.py", {}, {}, "variable_declarator")};
  const auto graph = callgraph::ReverseGraph::build(nodes);
  // An empty term gives both remaining definitions 0.75 and neither has a caller, so the name
  // alone decides: 'Z' is byte 0x5A and 'a' is 0x61. The second node with id 1 and the
  // variable_declarator drop out, which leaves two hits from four nodes.
  const auto hits = query_symbols(nodes, graph, "", 10);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].identifier, "Zeta");
  EXPECT_EQ(hits[1].identifier, "alpha");
  // A limit of 0 is raised to 1 and does not mean an empty or an unlimited answer.
  EXPECT_EQ(query_symbols(nodes, graph, "", 0).size(), 1u);
  EXPECT_EQ(query_symbols(nodes, graph, "alp", 10)[0].match_confidence, 0.75);

  // Explained callers: the higher confidence first, equal ones by ascending node id.
  auto late = make_node("n9", "zz_caller", "a.py");
  // The three callers are listed out of order on purpose. Two share the target's file and count as
  // exact, while far_caller sits in another file and counts as import-resolved. It has the lowest
  // id, so it would come first if the id were compared before the confidence.
  late.dependencies = {{"target", {}}};
  auto early = make_node("n1", "aa_caller", "a.py");
  early.dependencies = {{"target", {}}};
  auto far = make_node("n0", "far_caller", "b.py");
  far.dependencies = {{"target", {}}};
  const std::vector<models::AstNode> callers = {late, far, early, make_node("t", "target", "a.py")};
  // No source file is written under this root. Explain must still answer from the graph alone,
  // since the freshness check is the part that looks at the disk.
  zelk_test::TempDir root("zelk-graph");
  auto explained = explain_symbol(root.path(), callgraph::ReverseGraph::build(callers), "target", std::nullopt, "v");
  ASSERT_TRUE(explained) << explained.error().message;
  std::vector<std::string> ids;
  for (const auto& c : explained->callers) ids.push_back(c.node_id + ":" + c.confidence_label);
  EXPECT_EQ(ids, (std::vector<std::string>{"n1:exact", "n9:exact", "n0:import-resolved"}));
}

// Follows one checkpoint from the moment it matches the work tree to the moment it no longer does.
TEST(GraphOpsOnRepo, QueryExplainFreshAndStale) {
  GraphRepo repo;
  repo.checkpoint("cp1", 1'700'000'000'000ULL, kChainFiles);
  auto l = load(repo);

  // Both definitions of util match fully, and a.py comes before b.py. The single call in step
  // cannot be tied to one of them by name, so it is recorded as a caller of the hit checked here
  // without being a certain one.
  const auto hits = query_symbols(l.view.nodes, l.graph, "util", 10);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].match_confidence, 1.0);
  EXPECT_EQ(hits[0].callers, 1u);
  EXPECT_EQ(hits[0].file, "a.py");
  const Json hit = to_json(hits[0]);
  // Collects the keys in the order they are iterated, so the comparison covers their order as well
  // as their presence.
  std::vector<std::string> keys;
  for (auto it = hit.begin(); it != hit.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"node_id", "identifier", "kind", "file", "line", "signature",
                                            "match_confidence", "callers", "is_stub"}));

  // entry calls step within c.py, which makes the edge exact. The callee list holds names and not
  // nodes, so util appears once although two files define it.
  auto fresh = explain_symbol(repo.root(), l.graph, "step", std::nullopt, l.view.graph_version);
  ASSERT_TRUE(fresh) << fresh.error().message;
  EXPECT_TRUE(fresh->fresh);
  ASSERT_EQ(fresh->callers.size(), 1u);
  EXPECT_EQ(fresh->callers[0].identifier, "entry");
  EXPECT_EQ(fresh->callers[0].confidence_label, "exact");
  EXPECT_EQ(fresh->callees, (std::vector<std::string>{"util"}));

  // The work tree moves on: the identifier leaves its file, the graph does not know yet.
  repo.write("c.py", "def entry():\n    return walk()\n");
  // The same graph and version are passed again; only c.py on disk has changed. The answer still
  // succeeds from the stored nodes, and the lost name shows up in the fresh flag and not as an
  // error.
  auto stale = explain_symbol(repo.root(), l.graph, "step", std::nullopt, l.view.graph_version);
  ASSERT_TRUE(stale);
  EXPECT_FALSE(stale->fresh);

  // The leading space must survive into the message: the name is looked up and quoted as given,
  // without trimming.
  auto missing = explain_symbol(repo.root(), l.graph, " nope", std::nullopt, l.view.graph_version);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "no definition named ' nope' in the graph");
}

// Explain looks into a source file to decide freshness. These nodes carry an absolute path, a path
// that climbs out of the root, and a link inside the root that leads out of it.
TEST(GraphOpsOnRepo, ExplainReadsOnlyInsideTheWorkTree) {
  GraphRepo repo;
  zelk_test::TempDir outside;
  zelk_test::write_file(outside / "x.py", "def secret_fn():\n    pass\n");
  std::vector<models::AstNode> nodes = {make_node("1", "secret_fn", (outside / "x.py").string()),
                                        make_node("2", "secret_fn", "../x.py"),
                                        make_node("3", "secret_fn", "link.py")};
  std::filesystem::create_symlink(outside / "x.py", repo.root() / "link.py");
  const auto graph = callgraph::ReverseGraph::build(nodes);
  for (const char* file : {"x.py", "../x.py", "link.py"}) {
    auto r = explain_symbol(repo.root(), graph, "secret_fn", std::string_view(file), "v");
    ASSERT_TRUE(r);
    // The answer itself still comes from the graph, so only freshness is denied. For link.py this
    // is telling: the file behind the link does contain secret_fn, and reading it would have given
    // true.
    EXPECT_FALSE(r->fresh) << file;
  }
}

// Checks how edge confidences multiply along a path and between which limits the hop count is
// held.
TEST(GraphOpsOnRepo, PathConfidenceProductsAndHopClamp) {
  GraphRepo repo;
  // A chain of 18 calls, f0 -> f1 -> ... -> f18, in one file.
  std::string chain;
  // Each function calls the next one, so the loop writes f0 to f17 and the last call needs f18,
  // which is added below as the end of the chain.
  for (int i = 0; i < 18; ++i) chain += fmt::format("def f{}():\n    return f{}()\n\n\n", i, i + 1);
  chain += "def f18():\n    return 0\n";
  auto files = kChainFiles;
  files.emplace_back("d.py", chain);
  repo.checkpoint("cp1", 1'700'000'000'000ULL, files);
  auto l = load(repo);
  const std::string& v = l.view.graph_version;

  // The hop list includes the start, so two calls give three entries. The start has no edge
  // leading to it and therefore no confidence. The call to step is exact at 0.95 and the call to
  // util is name-only at 0.5, which multiply to 0.475.
  auto p = dependency_path(l.view.nodes, l.graph, v, "entry", "util", 8);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->found);
  ASSERT_EQ(p->hops.size(), 3u);
  EXPECT_FALSE(p->hops[0].via_confidence);
  EXPECT_EQ(p->hops[1].via_label, "exact");
  EXPECT_EQ(p->hops[2].via_label, "name-only");
  EXPECT_DOUBLE_EQ(p->confidence, 0.95 * 0.5);

  struct Case {
    std::string from, to;
    std::size_t max_hops;
    bool found;
    std::size_t hops;
  };
  // A limit of 0 acts as 1: f0 reaches f1 but not f2. A limit of 40 acts as 16: f16 is found with
  // 17 entries, f17 is one call too far. A path from a name to itself has one entry and confidence
  // 1. The last case shows that calls are followed from caller to callee and not back.
  const std::vector<Case> cases = {
      {"entry", "entry", 8, true, 1},  {"f0", "f1", 0, true, 2},    {"f0", "f2", 0, false, 0},
      {"f0", "f16", 40, true, 17},     {"f0", "f17", 40, false, 0}, {"util", "entry", 8, false, 0},
  };
  for (const auto& c : cases) {
    auto r = dependency_path(l.view.nodes, l.graph, v, c.from, c.to, c.max_hops);
    ASSERT_TRUE(r) << c.from;
    EXPECT_EQ(r->found, c.found) << c.from << "->" << c.to << " " << c.max_hops;
    EXPECT_EQ(r->hops.size(), c.hops) << c.from << "->" << c.to;
    // The power is computed only for a found path, which has at least one entry. For the others
    // hops is 0, and subtracting 1 from that unsigned value would wrap around.
    EXPECT_DOUBLE_EQ(r->confidence, c.found ? std::pow(0.95, c.hops - 1) : 0.0) << c.from << "->" << c.to;
  }
  // A name the graph does not define is an error, whereas two known names without a chain between
  // them give a result with found set to false.
  auto unknown = dependency_path(l.view.nodes, l.graph, v, "entry", "ghost", 8);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "no definition named 'ghost' in the graph");
}

// The caller stands in the list twice and names helper twice, so the same pair can turn up more
// than once. script also calls helper but is a variable_declarator; it must be missing from the
// symbols and must not leave an edge that starts at an unknown id.
TEST(GraphStore, EdgesOnlyBetweenKeptSymbolsOncePerPair) {
  auto caller = make_node("c", "main", "a.py");
  caller.dependencies = {{"helper", {}}, {"helper", {}}};
  auto top = make_node("t", "script", "a.py", {}, {}, "variable_declarator");
  top.dependencies = {{"helper", {}}};
  const std::vector<models::AstNode> nodes = {caller, top, make_node("h", "helper", "a.py"), caller};
  const auto g = graph_store::build(nodes, callgraph::ReverseGraph::build(nodes));
  ASSERT_EQ(g.symbols.size(), 2u);
  EXPECT_EQ(g.symbols[0].node_id, "c");
  ASSERT_EQ(g.edges.size(), 1u);
  EXPECT_EQ(g.edges[0].from, "c");
  EXPECT_EQ(g.edges[0].to, "h");
  EXPECT_EQ(g.edges[0].label, "exact");
}

// Compares the full text because readers of the export depend on member order, on null for an
// absent place and on 1.0 keeping its decimal. The initialisers are positional, so a member
// inserted in the middle of one of the structs would shift the values here.
TEST(GraphStore, ExportKeepsItsBytes) {
  graph_store::CanonicalGraph g;
  g.graph_version = "v9";
  g.repo_root = "/r";
  g.head_sha = "abc";
  g.generated_at = 1234;
  g.symbols = {{"n1", "h1", "main", "function_definition", "a.py", 3, 9, "def main()", false},
               {"n2", "h2", "stub", "function_definition", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                true}};
  g.edges = {{"n1", "n2", "calls", 0.85, "inferred"}, {"n2", "n1", "calls", 1.0, "exact"}};
  EXPECT_EQ(json::dump(graph_store::to_json(g)),
            R"j({"schema_version":1,"graph_version":"v9","repo_root":"/r","head_sha":"abc","generated_at":1234,)j"
            R"j("symbols":[{"node_id":"n1","content_hash":"h1","identifier":"main","kind":"function_definition",)j"
            R"j("file":"a.py","line":3,"end_line":9,"signature":"def main()","is_stub":false},)j"
            R"j({"node_id":"n2","content_hash":"h2","identifier":"stub","kind":"function_definition","file":null,)j"
            R"j("line":null,"end_line":null,"signature":null,"is_stub":true}],)j"
            R"j("edges":[{"from":"n1","to":"n2","kind":"calls","confidence":0.85,"label":"inferred"},)j"
            R"j({"from":"n2","to":"n1","kind":"calls","confidence":1.0,"label":"exact"}]})j");
  // An empty graph still writes its two lists as [] and its schema version as 1.
  EXPECT_EQ(json::dump(graph_store::to_json(graph_store::CanonicalGraph{})),
            R"j({"schema_version":1,"graph_version":"","repo_root":"","head_sha":"","generated_at":0,)j"
            R"j("symbols":[],"edges":[]})j");
}

// Runs query, path, explain and export on the same repository and compares the text a user sees.
TEST(GraphCommandOnRepo, AnswersAndExport) {
  GraphRepo repo;
  // The second value is the time of the command; the export must report it as generated_at, which
  // keeps the document independent of the real clock.
  GraphEnv env{repo.root(), 1234};
  GraphCommand q;
  q.term = "util";
  // The repository exists but has no checkpoint yet, so the command must fail with its own message
  // and not return an empty list.
  auto none = handle_graph_command(q, env);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, kNoCheckpoints);

  repo.checkpoint("cp1", 1'700'000'000'000ULL, kChainFiles);
  const std::string head = repo.git({"rev-parse", "HEAD"});
  // Can be computed only after the checkpoint above. The texts show the first 12 characters of the
  // graph version.
  const std::string short_v = load(repo).view.graph_version.substr(0, 12);

  auto text = handle_graph_command(q, env);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, fmt::format("Definitions matching 'util' — graph {}:\n"
                               "   100%  function_definition util  a.py:1  (1 caller)\n"
                               "   100%  function_definition util  b.py:1  (1 caller)\n",
                               short_v));

  GraphCommand p;
  p.kind = GraphCommand::Kind::path;
  p.from = "entry";
  p.to = "util";
  p.max_hops = 40;
  // The confidence is 0.95 * 0.5 = 0.475, shown as 48%. Each later line gives the label and
  // confidence of the edge leading to it.
  auto chain = handle_graph_command(p, env);
  ASSERT_TRUE(chain);
  EXPECT_EQ(*chain, fmt::format("Call chain entry → util — confidence 48%, graph {}:\n"
                                "  entry  c.py:1\n"
                                "    └─ calls (exact, 95%) → step  c.py:5\n"
                                "    └─ calls (name-only, 50%) → util  a.py:1\n",
                                short_v));
  p.to = "lonely";
  EXPECT_EQ(*handle_graph_command(p, env),
            fmt::format("No call chain from 'entry' to 'lonely' within 40 hops (graph {}).\n", short_v));

  GraphCommand e;
  e.kind = GraphCommand::Kind::explain;
  e.symbol = "lonely";
  // lonely is the last function of c.py, the last file parsed, so its node is at the back of the
  // view. Its body is a bare pass, which is why the stub warning is expected.
  EXPECT_EQ(*handle_graph_command(e, env),
            fmt::format("function_definition lonely  c.py:9  [{}]\n  signature: def lonely()\n"
                        "  ⚠ stub: flagged as unimplemented.\n"
                        "  callers: none recorded in the graph.\n  graph: {}\n",
                        load(repo).view.nodes.back().node_id, short_v));

  GraphCommand x;
  x.kind = GraphCommand::Kind::export_graph;
  // Neither out nor out/deep exists, so the export has to create both.
  x.out = "out/deep/graph.json";
  auto done = handle_graph_command(x, env);
  ASSERT_TRUE(done) << done.error().message;
  // The five symbols are util twice, entry, step and lonely. The three edges are entry to step and
  // step to each util, because a name-only call is kept for both candidates.
  EXPECT_EQ(*done, fmt::format("Canonical graph exported: 5 symbols, 3 edges → out/deep/graph.json (graph {})\n",
                               short_v));
  EXPECT_FALSE(std::filesystem::exists(repo.root() / "out/deep/graph.json.tmp"));
  auto doc = json::parse(zelk_test::read_text(repo.root() / "out/deep/graph.json"));
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["head_sha"], head);
  EXPECT_EQ((*doc)["generated_at"], 1234);
  // The root is stored in its canonical form, so the expected path needs its links resolved too; a
  // temporary directory may be reached through one.
  EXPECT_EQ((*doc)["repo_root"], std::filesystem::canonical(repo.root()).string());
  EXPECT_EQ((*doc)["symbols"].size(), 5u);

  // Run from a subdirectory: the repository is not found there.
  std::filesystem::create_directories(repo.root() / "sub");
  auto sub = handle_graph_command(q, GraphEnv{repo.root() / "sub", 0});
  EXPECT_FALSE(sub);
}

}  // namespace
}  // namespace zelk::graph_ops

namespace zelk::graph_ops {
namespace {

// a and b have the same body, so ids drawn from shape alone would merge them. The second concern
// is that an export must not touch a neighbouring file it did not make.
TEST(GraphCommandOnRepo, ExportKeepsSameShapedDefinitionsApartAndTheUsersFiles) {
  GraphRepo repo;
  GraphEnv env{repo.root(), 1234};
  repo.checkpoint("cp1", 1'700'000'000'000ULL,
                  {{"twins.py", "def a():\n    return 1\n\n\ndef b():\n    return 1\n\n\ndef use():\n    return b()\n"}});
  // A file of the user's that bears the name the export once used for its
  // temporary file.
  std::filesystem::create_directories(repo.root() / "out");
  zelk_test::write_text(repo.root() / "out/graph.json.tmp", "mine");

  GraphCommand x;
  x.kind = GraphCommand::Kind::export_graph;
  x.out = "out/graph.txt";
  auto done = handle_graph_command(x, env);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(zelk_test::read_text(repo.root() / "out/graph.json.tmp"), "mine");
  auto doc = json::parse(zelk_test::read_text(repo.root() / "out/graph.txt"));
  ASSERT_TRUE(doc);
  std::map<std::string, std::string> name_of;
  for (const auto& s : (*doc)["symbols"]) name_of[s["node_id"].get<std::string>()] = s["identifier"].get<std::string>();
  // The map is keyed by node id, so two definitions sharing an id would leave fewer than three
  // entries.
  EXPECT_EQ(name_of.size(), 3u);
  std::vector<std::pair<std::string, std::string>> calls;
  for (const auto& e : (*doc)["edges"])
    calls.emplace_back(name_of[e["from"].get<std::string>()], name_of[e["to"].get<std::string>()]);
  // The edge must lead to b alone; edges are turned back into names through the map because the
  // export stores ids.
  EXPECT_EQ(calls, (std::vector<std::pair<std::string, std::string>>{{"use", "b"}}));

  // explain answers for b, not for its twin.
  GraphCommand ex;
  ex.kind = GraphCommand::Kind::explain;
  ex.symbol = "b";
  ex.json = true;
  auto explained = handle_graph_command(ex, env);
  ASSERT_TRUE(explained) << explained.error().message;
  auto report = json::parse(*explained);
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["line"], 5);
  ASSERT_EQ((*report)["callers"].size(), 1u);
  EXPECT_EQ((*report)["callers"][0]["identifier"], "use");
}

// Files handmade nodes on a commit, so that the number of callers, the stub flag and a missing
// line can be set freely.
TEST(GraphCommandOnRepo, QueryLinesCountCallersAndPlaces) {
  GraphRepo repo;
  const std::string head = repo.commit("one");
  auto lone = make_node("n0", "hit0", "a.py");  // a file, no line
  auto one = make_node("n1", "hit1", "a.py", 3);
  one.is_stub = true;
  auto two = make_node("n2", "hit2", "b.py", 7);
  auto c1 = make_node("c1", "caller1", "a.py", 10);
  // caller1 calls both hit1 and hit2 and caller2 calls hit2 alone, which gives the counts 1 and 2,
  // with 0 for hit0. The callers' own names do not contain 'hit' and stay out of the answer.
  c1.dependencies = {{"hit1", {}}, {"hit2", {}}};
  auto c2 = make_node("c2", "caller2", "a.py", 20);
  c2.dependencies = {{"hit2", {}}};
  auto store = checkpoint::CheckpointStore::open(repo.root());
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->add_note(head, checkpoint::testing::make_checkpoint("cp", 1, {lone, one, two, c1, c2})));
  GraphCommand q;
  q.term = "hit";
  auto out = handle_graph_command(q, GraphEnv{repo.root(), 0});
  ASSERT_TRUE(out) << out.error().message;
  // The three lines cover the singular and plural of the count, the STUB mark, and a place that
  // ends after the file name when no line is known. All three names start with the term, hence
  // 75%.
  EXPECT_NE(out->find("    75%  function_item hit1  a.py:3  (1 caller, STUB)\n"), std::string::npos) << *out;
  EXPECT_NE(out->find("    75%  function_item hit0  a.py  (0 callers)\n"), std::string::npos) << *out;
  EXPECT_NE(out->find("    75%  function_item hit2  b.py:7  (2 callers)\n"), std::string::npos) << *out;
  // Most callers first among equal scores.
  EXPECT_LT(out->find("hit2"), out->find("hit1"));
  q.limit = 0;
  q.json = true;
  auto j = json::parse(*handle_graph_command(q, GraphEnv{repo.root(), 0}));
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["hits"].size(), 1u);
  EXPECT_EQ((*j)["hits"][0]["line"], 7);
}

}  // namespace
}  // namespace zelk::graph_ops
