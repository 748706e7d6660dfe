// The call graph of a checkpoint's nodes and its DOT text, judged by
// Graphviz itself where it is installed.

#include "code/code_map/code_map.hpp"

#include <gtest/gtest.h>

#include "zelk_test/support.hpp"

namespace zelk::code_map {
namespace {

// Sets just the three fields that build reads. A std::nullopt name ends up as the "Anonymous"
// label.
models::AstNode node(std::optional<std::string> name, std::string kind, std::vector<models::DependencyUri> deps = {}) {
  models::AstNode n;
  n.identifier = std::move(name);
  n.kind = std::move(kind);
  n.dependencies = std::move(deps);
  return n;
}

TEST(CodeMap, SharedNamesUnknownAndExternalDependencies) {
  const std::vector<models::AstNode> nodes = {
      node("f", "function_item", {{"g", std::nullopt}, {"nowhere", std::nullopt}, {"serde", "crate:serde"}}),
      node("g", "function_item", {{"serde", "crate:serde"}}),
      node("g", "method", {{"f", std::nullopt}}),
      node(std::nullopt, "closure", {{"g", std::nullopt}}),
  };
  // The four definitions take indices 0 to 3 in the first pass, so external nodes start at 4: f's
  // serde becomes 4 and the first g's becomes 5.
  const Graph g = build(nodes);
  EXPECT_EQ(g.labels, (std::vector<std::string>{"f (function_item)", "g (function_item)", "g (method)",
                                                "Anonymous (closure)", "serde (External: crate:serde)",
                                                "serde (External: crate:serde)"}));
  // Both g nodes start their edges at the second; every edge to g ends there;
  // each located dependency gets a node of its own; the unknown one nothing.
  EXPECT_EQ(g.edges, (std::vector<Edge>{{0, 2, "calls"},
                                        {0, 4, "calls_external"},
                                        {2, 5, "calls_external"},
                                        {2, 0, "calls"},
                                        {3, 2, "calls"}}));
  // Nodes 4 and 5 share a label and stay apart by index alone. Node 1 is declared although no edge
  // touches it, because a later g took over its name.
  EXPECT_EQ(to_dot(g),
            "digraph {\n"
            "    0 [ label = \"f (function_item)\" ]\n"
            "    1 [ label = \"g (function_item)\" ]\n"
            "    2 [ label = \"g (method)\" ]\n"
            "    3 [ label = \"Anonymous (closure)\" ]\n"
            "    4 [ label = \"serde (External: crate:serde)\" ]\n"
            "    5 [ label = \"serde (External: crate:serde)\" ]\n"
            "    0 -> 2 [ label = \"calls\" ]\n"
            "    0 -> 4 [ label = \"calls_external\" ]\n"
            "    2 -> 5 [ label = \"calls_external\" ]\n"
            "    2 -> 0 [ label = \"calls\" ]\n"
            "    3 -> 2 [ label = \"calls\" ]\n"
            "}\n");
  EXPECT_EQ(to_dot(build({})), "digraph {\n}\n");
}

// Checks the quoting twice: against exact strings, then by having the dot program render a graph
// whose node names are the same texts.
TEST(CodeMap, LabelsAreQuotedSoAnyNameGivesAGraphDotReads) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  // "C:\dir\" ends in a backslash which, left single, would escape the closing quote. "a\nb" here
  // holds a backslash and the letter n, so it must come out different from the real line break in
  // the case after it.
  const std::vector<Case> cases = {
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir\\", "\"C:\\\\dir\\\\\""},
      {"a\\nb", "\"a\\\\nb\""},
      {"two\nlines", "\"two\\nlines\""},
      {"} -> x [", "\"} -> x [\""},
  };
  for (const Case& c : cases) EXPECT_EQ(dot_quoted(c.text), c.quoted) << c.text;

  std::vector<models::AstNode> nodes;
  // The shared dependency matches no case name and has a URI, so each of the six nodes also gets
  // an external node, with quotes and backslashes in both parts of its label.
  for (const Case& c : cases) nodes.push_back(node(c.text, "function", {{"x\"y\\", "file:\"odd\\path\""}}));
  const std::string dot = to_dot(build(nodes));
  zelk_test::TempDir dir;
  zelk_test::write_file(dir / "map.dot", dot);
  const auto svg = zelk_test::run("dot", {"-Tsvg", (dir / "map.dot").string()});
  // Stops here on failure, since the searches below need a rendered SVG.
  ASSERT_EQ(svg.exit_code, 0) << svg.err << dot;
  // Graphviz can print a warning and still exit with 0, so stderr is checked separately.
  EXPECT_EQ(svg.err, "");
  // Graphviz shows each name as it was written (XML-escaped in the SVG).
  EXPECT_NE(svg.out.find("say &quot;hi&quot; (function)"), std::string::npos) << svg.out;
  // The C++ literal stands for single backslashes: the doubling done by dot_quoted is undone when
  // dot reads the label.
  EXPECT_NE(svg.out.find("C:\\dir\\ (function)"), std::string::npos) << svg.out;
  EXPECT_NE(svg.out.find("a\\nb (function)"), std::string::npos) << svg.out;
  EXPECT_NE(svg.out.find("x&quot;y\\ (External: file:&quot;odd\\path&quot;)"), std::string::npos) << svg.out;
}

}  // namespace
}  // namespace zelk::code_map
