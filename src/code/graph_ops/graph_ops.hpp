#pragma once
// Three read-only questions over one graph view (its nodes in view order, the
// reverse call graph built from exactly those nodes, and its version): which
// definitions match a term, everything the graph knows about one definition
// (checked against the work tree), and the shortest call chain between two
// definitions. Every answer cites node ids, file and line, a confidence number
// and the graph version.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code/callgraph/callgraph.hpp"
#include "code/parser/models.hpp"
#include "zelk/error.hpp"

namespace zelk::graph_ops {

// How an edge is shown: "exact" 0.95, "import-resolved" 0.8, "name-only" 0.5.
std::string_view edge_label(callgraph::EdgeConfidence confidence);
double edge_number(callgraph::EdgeConfidence confidence);

// A kind naming a function, method, class, struct, enum, trait, impl,
// interface, module, constructor or namespace (ASCII case ignored).
bool is_definition_kind(std::string_view kind);

struct QueryHit {
  std::string node_id;
  std::string identifier;
  std::string kind;
  std::optional<std::string> file;
  std::optional<std::uint32_t> line;
  std::optional<std::string> signature;
  double match_confidence = 0.0;  // 1.0, 0.9, 0.75 or 0.55
  std::uint64_t callers = 0;
  bool is_stub = false;
};

struct ExplainCaller {
  std::string node_id;
  std::string confidence_label;
  std::optional<std::string> identifier;
  std::optional<std::string> file;
  std::optional<std::uint32_t> line;
  double confidence = 0.0;
};

struct ExplainReport {
  std::string symbol;
  std::string node_id;
  std::string kind;
  std::optional<std::string> file;
  std::optional<std::uint32_t> line;
  std::optional<std::string> signature;
  bool is_stub = false;
  std::vector<ExplainCaller> callers;
  std::vector<std::string> callees;
  bool fresh = false;
  std::string graph_version;
};

struct PathHop {
  std::string node_id;
  std::optional<std::string> identifier;
  std::optional<std::string> file;
  std::optional<std::uint32_t> line;
  std::optional<double> via_confidence;
  std::optional<std::string> via_label;
};

struct PathResult {
  bool found = false;
  std::string from_node_id;
  std::string to_node_id;
  std::vector<PathHop> hops;
  double confidence = 0.0;
  std::string graph_version;
};

// JSON forms: every key present, absent values as null, in the records' documented order.
Json to_json(const QueryHit& hit);
Json to_json(const ExplainCaller& caller);
Json to_json(const ExplainReport& report);
Json to_json(const PathHop& hop);
Json to_json(const PathResult& result);

// Stable sorts: hits by match_confidence desc, callers desc, identifier asc;
// explained callers by confidence desc, node_id asc.
void sort_hits(std::vector<QueryHit>& hits);
void sort_callers(std::vector<ExplainCaller>& callers);

// The score of an identifier against a term (ASCII letters folded): 1.0 equal,
// 0.9 equal ignoring case, 0.75 prefix, 0.55 substring; nullopt otherwise.
std::optional<double> match_score(std::string_view identifier, std::string_view term);

// The best max(limit, 1) definitions matching the term. Never fails.
std::vector<QueryHit> query_symbols(const std::vector<models::AstNode>& nodes, const callgraph::ReverseGraph& graph,
                                    std::string_view term, std::size_t limit);

// Fails with "no definition named '{}' in the graph" or "graph edge points at
// missing node {}". The freshness check reads the node's file below `root`
// only when the path stays inside it (relative, no "..", no link leading out).
Result<ExplainReport> explain_symbol(const std::filesystem::path& root, const callgraph::ReverseGraph& graph,
                                     std::string_view symbol, std::optional<std::string_view> file,
                                     std::string_view graph_version);

// Breadth first in call direction, at most max_hops edges (0 counts as 1,
// above 16 as 16). Fails only when a name has no definition.
Result<PathResult> dependency_path(const std::vector<models::AstNode>& nodes, const callgraph::ReverseGraph& graph,
                                   std::string_view graph_version, std::string_view from, std::string_view to,
                                   std::size_t max_hops);

}  // namespace zelk::graph_ops
