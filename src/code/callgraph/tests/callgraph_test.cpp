// The reverse call graph over hand-made nodes: how each call is matched to
// a definition and with what confidence.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "code/callgraph/callgraph.hpp"
#include "print.hpp"

namespace zelk::callgraph {
namespace {

using models::AstNode;

// Every record carries the same content_hash, so no expectation here can rest on nodes differing
// in content. Lines and signature are left unset; a test that needs enclosure sets the lines
// itself. The order of deps is kept, and each entry becomes a dependency with only its name filled
// in.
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

// function_item counts as a definition kind, so a node made here can be the target of calls as
// well as a caller.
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
// From strongest to weakest: a definition in the caller's own file; one picked by an import, by a
// qualifier or by being the only one of its name; and one of several that share the name with
// nothing to choose between them.
constexpr auto kExact = EdgeConfidence::exact;
constexpr auto kImport = EdgeConfidence::import_resolved;
constexpr auto kName = EdgeConfidence::name_only;

// load_config is defined in src/util.rs and src/other.rs.
std::vector<AstNode> two_load_configs() {
  return {fn("util_load", "load_config", "src/util.rs"), fn("other_load", "load_config", "src/other.rs")};
}

// Both definitions are checked in each case, because an edge that must not appear is as much a
// part of the rule as one that must. For "use util::load_config;" the module is "util", which fits
// one segment of src/util.rs and none of src/other.rs, so only util_load gets the edge.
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
    // Each case starts from a fresh pair of definitions and its own graph, so no caller or import
    // of one case can reach the next.
    std::vector<AstNode> nodes = two_load_configs();
    nodes.insert(nodes.end(), c.callers.begin(), c.callers.end());
    const ReverseGraph graph = ReverseGraph::build(nodes);
    EXPECT_EQ(graph.callers_of_node("util_load"), c.into_util) << c.what;
    EXPECT_EQ(graph.callers_of_node("other_load"), c.into_other) << c.what;
  }
}

// The import gives the module path store/db once "crate" is dropped. In input order the three
// definitions score 0, 2 and 1, so the second wins although it is not the first. For the qualifier
// "db" the scores are 0, 1 and 1, and the tie goes to the earlier node; swapping "db" and "db2" in
// the list would move that edge.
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
  // Only tails of the module path count: "store/db" and "db" are tried, never "store" alone, so
  // src/store/mod.rs scores 0 even though the import names its directory.
  EXPECT_EQ(graph.callers_of_node("store"), Edges{});
}

// Each name here has a single definition, so a call would normally resolve to it from any file.
// What is left without an edge is therefore left out by a rule: a call into the node itself, an
// ignored name, a name nobody defines, or a blank call text.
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
  // A definition without a file can still be a target: being the only one of its name is enough,
  // and no path has to fit.
  EXPECT_EQ(graph.callers_of_node("nofile"), Edges{edge("main", kImport)});
  // These have one definition each, just as helper does, so only the ignored names keep them from
  // getting the same edge from main.
  for (const char* id : {"len", "ok", "clone", "to_string"}) EXPECT_TRUE(graph.callers_of_node(id).empty()) << id;
  // An unknown id gives an empty list rather than an error.
  EXPECT_TRUE(graph.callers_of_node("no such id").empty());
}

// The whole name is compared, with case and without trimming: "OK" is not "Ok", "lens" is not
// "len", and "ok " with its blank matches nothing. A caller has to pass the bare name, already cut
// out of the call text.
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

// The order follows the callers' first matches, not their ids, so z stands before a. The second z
// record adds nothing to the edge its id already has, and the three calls of a fold into one edge.
TEST(CallgraphGraph, EdgesKeepTheOrderOfFirstMatchAndOnePerCaller) {
  const std::vector<AstNode> nodes = {
      fn("z", "z", "src/z.rs", {"target"}),
      fn("target", "target", "src/t.rs"),
      fn("a", "a", "src/a.rs", {"target", "target()", "t::target"}),
      fn("z", "z", "src/z.rs", {"target"}),  // the same id again, e.g. from an older checkpoint
  };
  const ReverseGraph graph = ReverseGraph::build(nodes);
  EXPECT_EQ(graph.callers_of_node("target"), (Edges{edge("z", kImport), edge("a", kImport)}));
  // Only edges are merged by id; both records stay listed under it.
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
  // The qualifier util::db fits src/util/db.rs in two segments and src/net/db.rs in one, so each
  // qualified call of a goes to one definition only. The plain open() of b fits both equally: it
  // adds a name-only edge here, but leaves the import-resolved edge that b already has into
  // net_open as it is.
  EXPECT_EQ(lean.callers_of_node("util_open"), (Edges{edge("a", kImport), edge("b", kName)}));
  EXPECT_EQ(lean.callers_of_node("net_open"), (Edges{edge("a", kImport), edge("b", kImport)}));
}

// Every call a sink gets, in order.
class Recorder final : public EdgeSink {
 public:
  // The handle is the one-based position of this record in calls. Strengthened edges take up
  // positions too, so an add, a strengthen and an add give the handles 1 and 3. Handles thus
  // depend on the whole order of calls so far, and a call out of place shows in later handles as
  // well.
  std::uint32_t add(std::uint32_t target, std::uint32_t caller, EdgeConfidence confidence) override {
    calls.push_back({0, target, caller, confidence, confidence});
    return static_cast<std::uint32_t>(calls.size());
  }
  void strengthen(std::uint32_t target, std::uint32_t handle, EdgeConfidence from, EdgeConfidence to) override {
    calls.push_back({1, target, handle, from, to});
  }
  // what is 0 for add and 1 for strengthen. other holds the caller in the first case and the
  // edge's handle in the second; an added edge has the same confidence in from and to.
  struct Call {
    int what;
    std::uint32_t target, other;
    EdgeConfidence from, to;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
};

// A source read through another, with its kinds and the texts of its
// dependencies numbered as a source that keeps each text once numbers them.
class NumberedSource final : public NodeSource {
 public:
  explicit NumberedSource(const NodeSource& inner) : inner_(inner) {
    std::unordered_map<std::string, std::uint32_t> kinds, deps;
    // The size is read before the insertion, so the first new text gets 1 and a text seen before
    // keeps its number. 0 must stay free: KindFlags takes it to mean that the node has no number
    // and reads the text instead.
    const auto number = [](std::unordered_map<std::string, std::uint32_t>& of, std::string_view text) {
      return of.try_emplace(std::string(text), static_cast<std::uint32_t>(of.size() + 1)).first->second;
    };
    for (std::size_t n = 0; n < inner.size(); ++n) {
      kind_of_.push_back(number(kinds, inner.kind(n)));
      // The offset is taken before this node's own dependencies are appended. With two
      // dependencies on the first node and three on the second, the offsets are 0 and 2, and
      // dependency 1 of the second node is found at index 3.
      dep_at_.push_back(static_cast<std::uint32_t>(dep_of_.size()));
      for (std::size_t d = 0; d < inner.dependency_count(n); ++d) dep_of_.push_back(number(deps, inner.dependency(n, d)));
    }
    // Numbers run from 1 to this count inclusive, so a table indexed by them needs one entry more
    // than the count.
    kind_count_ = kinds.size();
    dep_count_ = deps.size();
  }
  std::size_t size() const override { return inner_.size(); }
  std::size_t id_count() const override { return inner_.id_count(); }
  std::uint32_t id_number(std::size_t n) const override { return inner_.id_number(n); }
  std::string_view kind(std::size_t n) const override { return inner_.kind(n); }
  std::optional<std::string_view> identifier(std::size_t n) const override { return inner_.identifier(n); }
  std::optional<std::string_view> file_path(std::size_t n) const override { return inner_.file_path(n); }
  std::optional<std::uint32_t> start_line(std::size_t n) const override { return inner_.start_line(n); }
  std::optional<std::uint32_t> end_line(std::size_t n) const override { return inner_.end_line(n); }
  std::optional<std::string_view> signature(std::size_t n) const override { return inner_.signature(n); }
  std::size_t dependency_count(std::size_t n) const override { return inner_.dependency_count(n); }
  std::string_view dependency(std::size_t n, std::size_t d) const override { return inner_.dependency(n, d); }
  std::uint32_t kind_key(std::size_t n) const override { return kind_of_[n]; }
  std::size_t kind_key_count() const override { return kind_count_; }
  std::uint32_t dependency_key(std::size_t n, std::size_t d) const override { return dep_of_[dep_at_[n] + d]; }
  std::size_t dependency_key_count() const override { return dep_count_; }

 private:
  // Held by reference: the wrapped source must outlive this one.
  const NodeSource& inner_;
  std::vector<std::uint32_t> kind_of_, dep_at_, dep_of_;
  std::size_t kind_count_ = 0, dep_count_ = 0;
};

// Matched on several threads, a large source hands the sink the very calls
// one thread gives, in the same order: first matches, edges strengthened by
// a later call of the same node or of another node of the same id (several
// blocks of nodes apart), calls into the node's own id, Python methods
// reached through self, imports and qualifiers.
TEST(CallgraphGraph, OnSeveralThreadsTheSinkSeesWhatOneThreadGives) {
  std::vector<AstNode> nodes;
  std::uint32_t seed = 7;
  const auto next = [&](std::uint32_t below) {
    // Unsigned arithmetic wraps at 32 bits, which the generator relies on. The low bits of such a
    // sequence repeat after short periods, so they are shifted out before the remainder is taken.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % below;
  };
  constexpr int kFiles = 300;
  for (int f = 0; f < kFiles; ++f) {
    const bool python = f % 3 == 0;
    const std::string file = fmt::format("src/m{}/f{}.{}", f % 7, f, python ? "py" : "rs");
    for (int d = 0; d < 20; ++d) {
      // Names shared by many files, so most calls weigh several definitions.
      const std::string name = fmt::format("name{}", next(60));
      std::vector<std::string> deps;
      // The number of calls, 0 to 11, is drawn once in the initializer; drawn in the condition, it
      // would change on every round.
      for (int c = 0, calls = static_cast<int>(next(12)); c < calls; ++c) {
        const std::string callee = fmt::format("name{}", next(60));
        // Cases 4 and 5 both fall to the default, so plain calls come up twice as often as each
        // other form.
        switch (next(6)) {
          // The directory is drawn apart from the file number, so imports fit to different
          // degrees: m3/f17 scores two against src/m3/f17.rs, while m4/f17 scores only one there,
          // through its tail.
          case 0: deps.push_back(python ? fmt::format("from m{}.f{} import {}", next(7), next(kFiles), callee)
                                        : fmt::format("use m{}::f{}::{};", next(7), next(kFiles), callee));
            break;
          case 1: deps.push_back(fmt::format("m{}::{}()", next(7), callee)); break;
          case 2: deps.push_back(fmt::format("self.{}()", callee)); break;
          case 3: deps.push_back(name); break;  // its own name
          default: deps.push_back(callee + "()"); break;
        }
      }
      // Every fifth definition shares its id with one of a file far before.
      const std::string id = d % 5 == 0 && f > 40 ? fmt::format("shared{}", next(40)) : fmt::format("n{}_{}", f, d);
      AstNode n = fn(id, name, file, std::move(deps));
      if (python && d % 4 == 0) n.kind = "class_definition";
      n.start_line = static_cast<std::uint32_t>(d * 10 + 1);
      n.end_line = static_cast<std::uint32_t>(d * 10 + (python && d % 4 == 0 ? 30 : 5));
      nodes.push_back(std::move(n));
    }
  }
  // Ids numbered in the order they come.
  std::vector<std::uint32_t> id_of;
  std::unordered_map<std::string, std::uint32_t> numbers;
  // Numbers start at 0 here, and nodes that share an id share its number, so id_of has one entry
  // per node while numbers.size() counts distinct ids.
  for (const AstNode& n : nodes)
    id_of.push_back(numbers.try_emplace(n.node_id, static_cast<std::uint32_t>(numbers.size())).first->second);
  const RecordSource source(nodes, id_of, numbers.size());
  Recorder one;
  match_edges(source, one, 1);
  // Without this floor and the one on strengthened edges, the comparisons below could pass on
  // input that hardly exercises the matching.
  ASSERT_GT(one.calls.size(), 10000u);
  const auto strengthened = std::count_if(one.calls.begin(), one.calls.end(), [](const auto& c) { return c.what == 1; });
  EXPECT_GT(strengthened, 100);
  for (const std::size_t threads : {2, 3, 8}) {
    Recorder many;
    match_edges(source, many, threads);
    EXPECT_TRUE(many.calls == one.calls) << threads << " threads: " << many.calls.size() << " calls against "
                                         << one.calls.size();
  }
  // What is worked out of a kind or a text once for its number is what each
  // node's own text gives.
  const NumberedSource numbered(source);
  // The reference is still the run without numbers on one thread, so a difference here can come
  // from the numbering as well as from the threads.
  for (const std::size_t threads : {1, 3}) {
    Recorder keyed;
    match_edges(numbered, keyed, threads);
    EXPECT_TRUE(keyed.calls == one.calls) << threads << " threads, numbered: " << keyed.calls.size()
                                          << " calls against " << one.calls.size();
  }
}

// Kinds are matched exactly and with case, so "Function" is none. The kind alone is not enough
// either: a missing or blank identifier leaves nothing to call the node by.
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
  // This has to stop the test on failure, since at() in the next check would throw for a missing
  // key.
  ASSERT_EQ(graph.defs_by_name.count("spaced"), 1u);
  EXPECT_EQ(graph.defs_by_name.at("spaced").front().file_path, std::optional<std::string>("f.rs"));
  EXPECT_EQ(graph.defs_by_name.count("Spaced"), 0u);
  EXPECT_EQ(graph.nodes_by_id.count("s"), 1u);
}

TEST(CallgraphGraph, ResolveDefUsesTheBareNameAndTheFileOnlyToBreakTies) {
  const ReverseGraph graph = ReverseGraph::build(two_load_configs());
  // Blanks, arguments and qualifier are cut away, which leaves load_config. The qualifier a::b
  // fits neither file and does not prevent a match; with no file given, the first definition in
  // input order is taken.
  EXPECT_EQ(graph.resolve_def("  a::b::load_config(1) "), "util_load");
  EXPECT_EQ(graph.resolve_def("obj.load_config()", "src/other.rs"), "other_load");
  // A file that holds no definition of the name does not rule the others out: the answer falls
  // back to the first one.
  EXPECT_EQ(graph.resolve_def("load_config", "src/none.rs"), "util_load");
  EXPECT_EQ(graph.resolve_def("missing"), std::nullopt);
  EXPECT_EQ(graph.resolve_def(""), std::nullopt);
  EXPECT_EQ(ReverseGraph::build({}).resolve_def("load_config"), std::nullopt);
}

}  // namespace
}  // namespace zelk::callgraph
