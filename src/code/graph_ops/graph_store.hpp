#pragma once
// The canonical graph store: one JSON document listing every definition and
// every call edge between definitions of a graph view, stamped with the
// view's version, the repository root and the HEAD commit. The one stored
// identity of the graph that other surfaces read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "code/callgraph/callgraph.hpp"
#include "code/parser/models.hpp"
#include "zelk/error.hpp"

namespace zelk::graph_store {

struct CanonicalSymbol {
  std::string node_id;
  std::string content_hash;
  std::string identifier;
  std::string kind;
  std::optional<std::string> file;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> end_line;
  std::optional<std::string> signature;
  bool is_stub = false;
};

struct CanonicalEdge {
  std::string from;  // caller's node id
  std::string to;    // callee's node id
  std::string kind = "calls";
  double confidence = 0.0;
  std::string label;
};

struct CanonicalGraph {
  std::uint32_t schema_version = 1;
  std::string graph_version;
  std::string repo_root;
  std::string head_sha;
  std::uint64_t generated_at = 0;
  std::vector<CanonicalSymbol> symbols;
  std::vector<CanonicalEdge> edges;
};

// Definitions with an identifier, first of each id in view order; edges only
// between kept symbols, each (caller, callee) pair once.
CanonicalGraph build(const std::vector<models::AstNode>& nodes, const callgraph::ReverseGraph& graph);

Json to_json(const CanonicalSymbol& symbol);
Json to_json(const CanonicalEdge& edge);
Json to_json(const CanonicalGraph& graph);

}  // namespace zelk::graph_store
