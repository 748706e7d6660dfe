#include "code/graph_ops/graph_store.hpp"

#include <set>
#include <unordered_set>

#include "code/graph_ops/graph_ops.hpp"

namespace zelk::graph_store {

namespace {

template <class T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

CanonicalGraph build(const std::vector<models::AstNode>& nodes, const callgraph::ReverseGraph& graph) {
  CanonicalGraph g;
  std::unordered_set<std::string> kept;
  for (const auto& n : nodes) {
    if (!graph_ops::is_definition_kind(n.kind) || !n.identifier) continue;
    if (!kept.insert(n.node_id).second) continue;
    g.symbols.push_back(CanonicalSymbol{n.node_id, n.content_hash, *n.identifier, n.kind, n.file_path, n.start_line,
                                        n.end_line, n.signature, n.is_stub});
  }
  std::set<std::pair<std::string, std::string>> taken;
  for (const auto& s : g.symbols)
    for (const auto& edge : graph.callers_of_node(s.node_id)) {
      if (!kept.contains(edge.caller_id) || !taken.emplace(edge.caller_id, s.node_id).second) continue;
      g.edges.push_back(CanonicalEdge{edge.caller_id, s.node_id, "calls", graph_ops::edge_number(edge.confidence),
                                      std::string(graph_ops::edge_label(edge.confidence))});
    }
  return g;
}

Json to_json(const CanonicalSymbol& s) {
  Json j = Json::object();
  j["node_id"] = s.node_id;
  j["content_hash"] = s.content_hash;
  j["identifier"] = s.identifier;
  j["kind"] = s.kind;
  j["file"] = opt(s.file);
  j["line"] = opt(s.line);
  j["end_line"] = opt(s.end_line);
  j["signature"] = opt(s.signature);
  j["is_stub"] = s.is_stub;
  return j;
}

Json to_json(const CanonicalEdge& e) {
  Json j = Json::object();
  j["from"] = e.from;
  j["to"] = e.to;
  j["kind"] = e.kind;
  j["confidence"] = e.confidence;
  j["label"] = e.label;
  return j;
}

Json to_json(const CanonicalGraph& g) {
  Json j = Json::object();
  j["schema_version"] = g.schema_version;
  j["graph_version"] = g.graph_version;
  j["repo_root"] = g.repo_root;
  j["head_sha"] = g.head_sha;
  j["generated_at"] = g.generated_at;
  Json symbols = Json::array();
  for (const auto& s : g.symbols) symbols.push_back(to_json(s));
  j["symbols"] = std::move(symbols);
  Json edges = Json::array();
  for (const auto& e : g.edges) edges.push_back(to_json(e));
  j["edges"] = std::move(edges);
  return j;
}

}  // namespace zelk::graph_store
