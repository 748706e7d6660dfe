#pragma once
// The call graph of a checkpoint's nodes: one graph node per parsed
// definition, an edge for each dependency that names a definition, and an
// external node for each located dependency that names none; written in
// Graphviz DOT form.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "code/parser/models.hpp"

namespace zelk::code_map {

struct Edge {
  std::size_t from = 0;
  std::size_t to = 0;
  std::string label;  // "calls" or "calls_external"
  bool operator==(const Edge&) const = default;
};

struct Graph {
  std::vector<std::string> labels;  // one per graph node, in the order added
  std::vector<Edge> edges;          // in the order added
};

// The graph of the nodes, in their order. A name given to two nodes maps to
// the later one, for the edges into it and out of either.
Graph build(std::span<const models::AstNode> nodes);

// A directed graph in DOT: a statement per node with its label, then a
// statement per edge with its label. Labels are quoted with their quotes,
// backslashes and line breaks escaped, so any name gives a graph that
// Graphviz reads and shows the name as it is.
std::string to_dot(const Graph& graph);

// The text as a DOT quoted string, quotes included.
std::string dot_quoted(std::string_view text);

}  // namespace zelk::code_map
