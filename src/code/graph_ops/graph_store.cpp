/*
 * Flattens the definitions and call edges of a graph view into one record and writes that record
 * as JSON. The build step collects the symbols first, because an edge counts only if both its ends
 * were kept, and then asks the reverse graph for the callers of each kept symbol. Writing goes
 * through record tables whose member order fixes the order of the output, and the table for the
 * whole graph reuses those for symbols and edges in its lists.
 */
#include "code/graph_ops/graph_store.hpp"

#include <set>
#include <unordered_set>

#include "code/graph_ops/graph_ops.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"

namespace zelk::graph_store {

CanonicalGraph build(const std::vector<models::AstNode>& nodes, const callgraph::ReverseGraph& graph) {
  CanonicalGraph g;
  std::unordered_set<std::string> kept;
  for (const auto& n : nodes) {
    // Both tests come before the id is recorded, so an unnamed node or one of another kind does
    // not block a later definition that has the same id.
    if (!graph_ops::is_definition_kind(n.kind) || !n.identifier) continue;
    if (!kept.insert(n.node_id).second) continue;
    g.symbols.push_back(CanonicalSymbol{n.node_id, n.content_hash, *n.identifier, n.kind, n.file_path, n.start_line,
                                        n.end_line, n.signature, n.is_stub});
  }
  // Holds (caller, callee) pairs. When a caller reaches the same callee by several edges, the
  // first one the graph lists supplies the confidence and the label.
  std::set<std::pair<std::string, std::string>> taken;
  // Going through the kept symbols settles the callee end, so only the caller needs a lookup.
  // Edges come out grouped by callee, in symbol order.
  for (const auto& s : g.symbols)
    for (const auto& edge : graph.callers_of_node(s.node_id)) {
      if (!kept.contains(edge.caller_id) || !taken.emplace(edge.caller_id, s.node_id).second) continue;
      g.edges.push_back(CanonicalEdge{edge.caller_id, s.node_id, "calls", graph_ops::edge_number(edge.confidence),
                                      std::string(graph_ops::edge_label(edge.confidence))});
    }
  return g;
}

namespace {

// Each record's members in the order the export has always written them; empty
// optionals are written as null.
template <class R, class T, class F>
json::Member<R> or_null(std::string_view key, std::optional<T> R::*member, F read) {
  return json::nullable(key, member, read);
}

// Built on the first call and handed out by reference afterwards. The optional members go through
// or_null, so a symbol without a file or line still has those keys in the output.
const json::Record<CanonicalSymbol>& symbol_record() {
  static const json::Record<CanonicalSymbol> record{
      {.type_name = "struct CanonicalSymbol"},
      {
          json::field("node_id", &CanonicalSymbol::node_id, json::as_text),
          json::field("content_hash", &CanonicalSymbol::content_hash, json::as_text),
          json::field("identifier", &CanonicalSymbol::identifier, json::as_text),
          json::field("kind", &CanonicalSymbol::kind, json::as_text),
          or_null("file", &CanonicalSymbol::file, json::as_text),
          or_null("line", &CanonicalSymbol::line, json::as_u32),
          or_null("end_line", &CanonicalSymbol::end_line, json::as_u32),
          or_null("signature", &CanonicalSymbol::signature, json::as_text),
          json::field("is_stub", &CanonicalSymbol::is_stub, json::as_bool),
      }};
  return record;
}

const json::Record<CanonicalEdge>& edge_record() {
  static const json::Record<CanonicalEdge> record{
      {.type_name = "struct CanonicalEdge"},
      {
          json::field("from", &CanonicalEdge::from, json::as_text),
          json::field("to", &CanonicalEdge::to, json::as_text),
          json::field("kind", &CanonicalEdge::kind, json::as_text),
          json::field("confidence", &CanonicalEdge::confidence, json::as_f64),
          json::field("label", &CanonicalEdge::label, json::as_text),
      }};
  return record;
}

// The version, root, commit and time must be filled in by whoever calls build, which leaves them
// at their defaults.
const json::Record<CanonicalGraph>& graph_record() {
  static const json::Record<CanonicalGraph> record{
      {.type_name = "struct CanonicalGraph"},
      {
          json::field("schema_version", &CanonicalGraph::schema_version, json::as_u32),
          json::field("graph_version", &CanonicalGraph::graph_version, json::as_text),
          json::field("repo_root", &CanonicalGraph::repo_root, json::as_text),
          json::field("head_sha", &CanonicalGraph::head_sha, json::as_text),
          json::field("generated_at", &CanonicalGraph::generated_at, json::as_u64),
          json::field("symbols", &CanonicalGraph::symbols, json::list_reader(symbol_record()), json::Need::optional,
                      json::list_writer(symbol_record())),
          json::field("edges", &CanonicalGraph::edges, json::list_reader(edge_record()), json::Need::optional,
                      json::list_writer(edge_record())),
      }};
  return record;
}

}  // namespace

Json to_json(const CanonicalSymbol& s) { return symbol_record().write(s); }

Json to_json(const CanonicalEdge& e) { return edge_record().write(e); }

Json to_json(const CanonicalGraph& g) { return graph_record().write(g); }

}  // namespace zelk::graph_store
