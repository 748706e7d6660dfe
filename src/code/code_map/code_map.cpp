/*
 * Turns parsed nodes into a labelled graph and writes it as DOT text. A label's index in
 * Graph::labels is the node's number throughout: build stores those indices in the edges, and
 * to_dot prints them as node ids. Labels stay raw until to_dot passes them through dot_quoted.
 */
#include "code/code_map/code_map.hpp"

#include <map>

#include <fmt/format.h>

namespace zelk::code_map {

namespace {

std::string node_name(const models::AstNode& node) { return node.identifier.value_or("Anonymous"); }

}  // namespace

Graph build(std::span<const models::AstNode> nodes) {
  Graph g;
  std::map<std::string, std::size_t, std::less<>> by_name;
  for (const models::AstNode& node : nodes) {
    const std::string name = node_name(node);
    g.labels.push_back(fmt::format("{} ({})", name, node.kind));
    // A repeated name, "Anonymous" included, overwrites the entry: the earlier node keeps its
    // label but gets no edges.
    by_name[name] = g.labels.size() - 1;
  }
  // A second pass, so a dependency can name a later node.
  for (const models::AstNode& node : nodes) {
    const std::size_t from = by_name.at(node_name(node));
    for (const models::DependencyUri& dep : node.dependencies) {
      if (auto it = by_name.find(dep.name); it != by_name.end()) {
        g.edges.push_back({from, it->second, "calls"});
      } else if (dep.uri) {
        // Not entered in by_name, so a repeated external dependency adds another node.
        g.labels.push_back(fmt::format("{} (External: {})", dep.name, *dep.uri));
        g.edges.push_back({from, g.labels.size() - 1, "calls_external"});
      }
    }
  }
  return g;
}

std::string dot_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      // A backslash starts DOT's own escapes (\n, \l, \N ...): doubled, it
      // stands for itself.
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      // Dropped, so "\r\n" gives one line break.
      case '\r': break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

std::string to_dot(const Graph& graph) {
  std::string out = "digraph {\n";
  for (std::size_t i = 0; i < graph.labels.size(); ++i) {
    out += fmt::format("    {} [ label = {} ]\n", i, dot_quoted(graph.labels[i]));
  }
  for (const Edge& e : graph.edges) {
    out += fmt::format("    {} -> {} [ label = {} ]\n", e.from, e.to, dot_quoted(e.label));
  }
  out += "}\n";
  return out;
}

}  // namespace zelk::code_map
