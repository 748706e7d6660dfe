// The reverse call graph over hand-made nodes: how each call is matched to
// a definition and with what confidence.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "code/callgraph/callgraph.hpp"
#include "print.hpp"

namespace zelk::callgraph {
namespace {

using models::AstNode;

AstNode node(std::string id, std::string kind, std::optional<std::string> identifier,
             std::optional<std::string> file, std::vector<std::string> deps) {
  AstNode n;
  n.node_id = std::move(id);
  n.kind = std::move(kind);
  n.identifier = std::move(identifier);
  n.content_hash = "ast1_0000000000000000";
  n.file_path = std::move(file);
  for (std::string& name : deps) {
    models::DependencyUri dep;
    dep.name = std::move(name);
    n.dependencies.push_back(std::move(dep));
  }
  return n;
}

AstNode fn(std::string id, std::string name, std::optional<std::string> file, std::vector<std::string> deps = {}) {
  return node(std::move(id), "function_item", std::move(name), std::move(file), std::move(deps));
}

CallerEdge edge(std::string caller, EdgeConfidence confidence) {
  CallerEdge e;
  e.caller_id = std::move(caller);
  e.confidence = confidence;
  return e;
}

using Edges = std::vector<CallerEdge>;
constexpr auto kExact = EdgeConfidence::exact;
constexpr auto kImport = EdgeConfidence::import_resolved;
constexpr auto kName = EdgeConfidence::name_only;

// load_config is defined in src/util.rs and src/other.rs.
std::vector<AstNode> two_load_configs() {
  return {fn("util_load", "load_config", "src/util.rs"), fn("other_load", "load_config", "src/other.rs")};
}

TEST(CallgraphGraph, CallsResolveFromTheStrongestEvidence) {
  struct Case {
    const char* what;
    std::vector<AstNode> callers;
    Edges into_util;
    Edges into_other;
  };
  const std::vector<Case> cases = {
      {"same file wins over every other definition",
       {fn("a", "run", "src/other.rs", {"load_config"})},
       {},
       {edge("a", kExact)}},
      {"the file's import picks the definition, also for its other nodes",
       {fn("main", "main", "src/main.rs", {"use util::load_config;", "load_config()"}),
        fn("side", "side", "src/main.rs", {"load_config"})},
       {edge("main", kImport), edge("side", kImport)},
       {}},
      {"an import in another file does not count",
       {fn("main", "main", "src/main.rs", {"use util::load_config;"}), fn("x", "x", "src/x.rs", {"load_config"})},
       {edge("x", kName)},
       {edge("x", kName)}},
      {"the call's qualifier picks the definition",
       {fn("q", "q", "src/main.rs", {"util::load_config"})},
       {edge("q", kImport)},
       {}},
      {"a Python module import through the qualifier",
       {fn("p", "p", "app.py", {"other.load_config(1)"})},
       {},
       {edge("p", kImport)}},
      {"self. drops the qualifier, so every definition gets a name-only edge",
       {fn("s", "s", "src/main.rs", {"self.load_config"})},
       {edge("s", kName)},
       {edge("s", kName)}},
      {"an import that fits no definition's path falls through to name-only",
       {fn("m", "m", "src/main.rs", {"use nowhere::load_config;", "load_config"})},
       {edge("m", kName)},
       {edge("m", kName)}},
      {"a qualified and a plain call of one pair keep the stronger edge",
       {fn("t", "t", "src/main.rs", {"load_config", "util::load_config", "load_config"})},
       {edge("t", kImport)},
       {edge("t", kName)}},
      {"a caller without a file still resolves by qualifier",
       {fn("nofile", "nofile", std::nullopt, {"other::load_config"})},
       {},
       {edge("nofile", kImport)}},
      {"names are compared case-sensitively",
       {fn("c", "c", "src/main.rs", {"Load_config", "LOAD_CONFIG()"})},
       {},
       {}},
  };
  for (const Case& c : cases) {
    std::vector<AstNode> nodes = two_load_configs();
    nodes.insert(nodes.end(), c.callers.begin(), c.callers.end());
    const ReverseGraph graph = ReverseGraph::build(nodes);
    EXPECT_EQ(graph.callers_of_node("util_load"), c.into_util) << c.what;
    EXPECT_EQ(graph.callers_of_node("other_load"), c.into_other) << c.what;
  }
}

TEST(CallgraphGraph, ImportScoreTakesTheLongestPathFitAndTheFirstOfEqualScores) {
  const std::vector<AstNode> nodes = {
      fn("store", "open", "src/store/mod.rs"),
      fn("db", "open", "src/store/db/mod.rs"),
      fn("db2", "open", "lib/db.rs"),
      fn("caller", "caller", "src/main.rs", {"use crate::store::db::open;", "open()"}),
      fn("plain", "plain", "src/bin.rs", {"db::open"}),
  };
  const ReverseGraph graph = ReverseGraph::build(nodes);
  // store/db fits src/store/db/mod.rs in two segments, the others in one or none.
  EXPECT_EQ(graph.callers_of_node("db"), (Edges{edge("caller", kImport), edge("plain", kImport)}));
  // "db" alone fits src/store/db/mod.rs and lib/db.rs equally: the first definition wins.
  EXPECT_EQ(graph.callers_of_node("db2"), Edges{});
  EXPECT_EQ(graph.callers_of_node("store"), Edges{});
}

TEST(CallgraphGraph, UniqueNamesSelfCallsAndIgnoredNames) {
  const std::vector<AstNode> nodes = {
      fn("helper", "helper", "src/util.rs", {"helper", "helper(n - 1)"}),
      fn("len", "len", "src/util.rs"),
      fn("ok", "Ok", "src/util.rs"),
      fn("clone", "clone", "src/util.rs"),
      fn("to_string", "to_string", "src/util.rs"),
      fn("nofile", "floating", std::nullopt),
      fn("main", "main", "src/main.rs",
         {"helper(1)", "Ok(x)", "items.len()", "x.clone", "s.to_string()", "floating", "missing()", "", "  "}),
  };
  const ReverseGraph graph = ReverseGraph::build(nodes);
  // Only definition of the name, in another file: import-resolved; no edge to itself.
  EXPECT_EQ(graph.callers_of_node("helper"), Edges{edge("main", kImport)});
  EXPECT_EQ(graph.callers_of_node("nofile"), Edges{edge("main", kImport)});
  for (const char* id : {"len", "ok", "clone", "to_string"}) EXPECT_TRUE(graph.callers_of_node(id).empty()) << id;
  EXPECT_TRUE(graph.callers_of_node("no such id").empty());
}

TEST(CallgraphGraph, IgnoredCalleeNames) {
  for (const char* name : {"Ok", "get", "Some", "clone", "unwrap", "println", "eprintln", "to_string",
                           "or_default", "starts_with", "to_lowercase", "unimplemented", "unwrap_or_else",
                           "unwrap_or_default", "to_ascii_lowercase", "to_ascii_uppercase"}) {
    EXPECT_TRUE(is_ignored_callee(name)) << name;
  }
  for (const char* name : {"OK", "Len", "lens", "load", "to_str", "unwrap_or_defaults", "", "ok "}) {
    EXPECT_FALSE(is_ignored_callee(name)) << name;
  }
}

TEST(CallgraphGraph, EdgesKeepTheOrderOfFirstMatchAndOnePerCaller) {
  const std::vector<AstNode> nodes = {
      fn("z", "z", "src/z.rs", {"target"}),
      fn("target", "target", "src/t.rs"),
      fn("a", "a", "src/a.rs", {"target", "target()", "t::target"}),
      fn("z", "z", "src/z.rs", {"target"}),  // the same id again, e.g. from an older checkpoint
  };
  const ReverseGraph graph = ReverseGraph::build(nodes);
  EXPECT_EQ(graph.callers_of_node("target"), (Edges{edge("z", kImport), edge("a", kImport)}));
  ASSERT_EQ(graph.nodes_by_id.at("z").size(), 2u);
}

// Built without the copy of every node, the graph has the same definitions
// and the same edges: qualified calls weighed against the same paths again
// and again keep their scores.
TEST(CallgraphGraph, WithoutNodeCopiesTheEdgesStayTheSame) {
  const std::vector<AstNode> nodes = {
      fn("util_open", "open", "src/util/db.rs"),
      fn("net_open", "open", "src/net/db.rs"),
      fn("a", "a", "src/a.rs", {"util::db::open()", "net::db::open()", "util::db::open()"}),
      fn("b", "b", "src/b.rs", {"net::db::open()", "open()"}),
  };
  const ReverseGraph kept = ReverseGraph::build(nodes);
  const ReverseGraph lean = ReverseGraph::build(nodes, false);
  EXPECT_TRUE(lean.nodes_by_id.empty());
  EXPECT_EQ(lean.defs_by_name, kept.defs_by_name);
  EXPECT_EQ(lean.callers(), kept.callers());
  EXPECT_EQ(lean.callers_of_node("util_open"), (Edges{edge("a", kImport), edge("b", kName)}));
  EXPECT_EQ(lean.callers_of_node("net_open"), (Edges{edge("a", kImport), edge("b", kImport)}));
}

TEST(CallgraphGraph, DefinitionKinds) {
  const std::vector<std::pair<std::string, bool>> kinds = {
      {"impl_item", true},           {"function_item", true},         {"arrow_function", true},
      {"class_definition", true},    {"method_definition", true},     {"class_declaration", true},
      {"method_declaration", true},  {"function_definition", true},   {"function_declaration", true},
      {"constructor_declaration", true}, {"generator_function_declaration", true}, {"abstract_class_declaration", true},
      {"method_signature", true},    {"struct_item", false},          {"variable_declarator", false},
      {"Function", false},           {"interface_declaration", false}, {"", false},
  };
  for (const auto& [kind, definition] : kinds) {
    EXPECT_EQ(is_definition(node("n", kind, "name", "f.rs", {})), definition) << kind;
  }
  EXPECT_FALSE(is_definition(node("n", "function_item", std::nullopt, "f.rs", {})));
  EXPECT_FALSE(is_definition(node("n", "function_item", " \t", "f.rs", {})));

  // The table key is the trimmed identifier; non-definitions are still indexed by id.
  const ReverseGraph graph = ReverseGraph::build({node("f", "function_item", "  spaced ", "f.rs", {}),
                                                  node("s", "struct_item", "Spaced", "f.rs", {})});
  ASSERT_EQ(graph.defs_by_name.count("spaced"), 1u);
  EXPECT_EQ(graph.defs_by_name.at("spaced").front().file_path, std::optional<std::string>("f.rs"));
  EXPECT_EQ(graph.defs_by_name.count("Spaced"), 0u);
  EXPECT_EQ(graph.nodes_by_id.count("s"), 1u);
}

TEST(CallgraphGraph, ResolveDefUsesTheBareNameAndTheFileOnlyToBreakTies) {
  const ReverseGraph graph = ReverseGraph::build(two_load_configs());
  EXPECT_EQ(graph.resolve_def("  a::b::load_config(1) "), "util_load");
  EXPECT_EQ(graph.resolve_def("obj.load_config()", "src/other.rs"), "other_load");
  EXPECT_EQ(graph.resolve_def("load_config", "src/none.rs"), "util_load");
  EXPECT_EQ(graph.resolve_def("missing"), std::nullopt);
  EXPECT_EQ(graph.resolve_def(""), std::nullopt);
  EXPECT_EQ(ReverseGraph::build({}).resolve_def("load_config"), std::nullopt);
}

}  // namespace
}  // namespace zelk::callgraph
