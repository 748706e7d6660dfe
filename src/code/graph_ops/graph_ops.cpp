/*
 * Searches, explains and traces symbols in a call graph that its callers supply, and turns the
 * results into JSON. The graph is stored in reverse, from a definition to its callers, so query
 * and explain read it directly while dependency_path first inverts it to walk in call direction.
 * Edge confidence enters through edge_label and edge_number, which explain and path share so that
 * both show the same edge alike. The node list and the graph must describe the same view, because
 * results mix data from both. Apart from the file that explain_symbol reads to test freshness, the
 * work is done in memory.
 */
#include "code/graph_ops/graph_ops.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "code/context_slice/context_slice.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"
#include "zelk/text.hpp"

namespace zelk::graph_ops {

using callgraph::EdgeConfidence;
using models::AstNode;

// A value outside the enumerators gets the weakest label; edge_number falls back the same way, so
// keep the two switches in step.
std::string_view edge_label(EdgeConfidence confidence) {
  switch (confidence) {
    case EdgeConfidence::exact: return "exact";
    case EdgeConfidence::import_resolved: return "import-resolved";
    case EdgeConfidence::name_only: return "name-only";
  }
  return "name-only";
}

// The numbers are multiplied along a path, so they must stay between 0 and 1 for a longer chain
// never to score higher than its own beginning.
double edge_number(EdgeConfidence confidence) {
  switch (confidence) {
    case EdgeConfidence::exact: return 0.95;
    case EdgeConfidence::import_resolved: return 0.8;
    case EdgeConfidence::name_only: return 0.5;
  }
  return 0.5;
}

// Looks for the words anywhere inside the kind, so a compound such as "Function_Item" counts
// through "function". The words must stay lower case, since only the kind is folded.
bool is_definition_kind(std::string_view kind) {
  static constexpr std::array<std::string_view, 11> kWords = {
      "function", "method", "class", "struct", "enum", "trait", "impl", "interface", "module", "constructor", "namespace",
  };
  const std::string lower = text::to_lower_ascii(kind);
  return std::any_of(kWords.begin(), kWords.end(), [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

namespace {

// Several nodes can share an id; the first one stored speaks for it. Returns null for an unknown
// id or an empty list. The pointer leads into the graph and lasts only as long as that entry is
// left unchanged.
const AstNode* first_node(const callgraph::ReverseGraph& graph, std::string_view id) {
  auto it = graph.nodes_by_id.find(id);
  if (it == graph.nodes_by_id.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

std::string no_definition(std::string_view name) { return fmt::format("no definition named '{}' in the graph", name); }

}  // namespace

namespace {

namespace json = zelk::json;
using json::Need;
using json::Node;

// The reports' records: every member written, an absent value as null, in
// the documented order.
template <class R, class T, class F>
json::Member<R> maybe(std::string_view key, std::optional<T> R::*member, F read) {
  return json::nullable(key, member, read);
}

// Built on the first call and shared afterwards, like the other records here. The quoted names are
// the JSON keys, so changing one changes the output format.
const json::Record<QueryHit>& hit_record() {
  static const json::Record<QueryHit> record{
      {.type_name = "struct QueryHit"},
      {
          json::field("node_id", &QueryHit::node_id, json::as_text, Need::required),
          json::field("identifier", &QueryHit::identifier, json::as_text, Need::required),
          json::field("kind", &QueryHit::kind, json::as_text, Need::required),
          maybe("file", &QueryHit::file, json::as_text),
          maybe("line", &QueryHit::line, json::as_u32),
          maybe("signature", &QueryHit::signature, json::as_text),
          json::field("match_confidence", &QueryHit::match_confidence, json::as_f64, Need::required),
          json::field("callers", &QueryHit::callers, json::as_u64, Need::required),
          json::field("is_stub", &QueryHit::is_stub, json::as_bool, Need::required),
      }};
  return record;
}

const json::Record<ExplainCaller>& caller_record() {
  static const json::Record<ExplainCaller> record{
      {.type_name = "struct ExplainCaller"},
      {
          json::field("node_id", &ExplainCaller::node_id, json::as_text, Need::required),
          maybe("identifier", &ExplainCaller::identifier, json::as_text),
          maybe("file", &ExplainCaller::file, json::as_text),
          maybe("line", &ExplainCaller::line, json::as_u32),
          json::field("confidence", &ExplainCaller::confidence, json::as_f64, Need::required),
          json::field("confidence_label", &ExplainCaller::confidence_label, json::as_text, Need::required),
      }};
  return record;
}

// The callers list takes its reader and writer from caller_record, so an element has one
// definition for both directions. Calling that function here also guarantees its record exists
// before this one uses it.
const json::Record<ExplainReport>& explain_record() {
  static const json::Record<ExplainReport> record{
      {.type_name = "struct ExplainReport"},
      {
          json::field("symbol", &ExplainReport::symbol, json::as_text, Need::required),
          json::field("node_id", &ExplainReport::node_id, json::as_text, Need::required),
          json::field("kind", &ExplainReport::kind, json::as_text, Need::required),
          maybe("file", &ExplainReport::file, json::as_text),
          maybe("line", &ExplainReport::line, json::as_u32),
          maybe("signature", &ExplainReport::signature, json::as_text),
          json::field("is_stub", &ExplainReport::is_stub, json::as_bool, Need::required),
          json::field("callers", &ExplainReport::callers, json::list_reader(caller_record()), Need::required,
                      json::list_writer(caller_record())),
          json::field("callees", &ExplainReport::callees, json::text_list, Need::required),
          json::field("fresh", &ExplainReport::fresh, json::as_bool, Need::required),
          json::field("graph_version", &ExplainReport::graph_version, json::as_text, Need::required),
      }};
  return record;
}

// Both via_ members are null on the starting hop, which no edge leads to.
const json::Record<PathHop>& hop_record() {
  static const json::Record<PathHop> record{
      {.type_name = "struct PathHop"},
      {
          json::field("node_id", &PathHop::node_id, json::as_text, Need::required),
          maybe("identifier", &PathHop::identifier, json::as_text),
          maybe("file", &PathHop::file, json::as_text),
          maybe("line", &PathHop::line, json::as_u32),
          maybe("via_confidence", &PathHop::via_confidence, json::as_f64),
          maybe("via_label", &PathHop::via_label, json::as_text),
      }};
  return record;
}

// An unfound path still writes every key: both node ids, an empty hops list and a confidence of 0.
const json::Record<PathResult>& path_record() {
  static const json::Record<PathResult> record{
      {.type_name = "struct PathResult"},
      {
          json::field("found", &PathResult::found, json::as_bool, Need::required),
          json::field("from_node_id", &PathResult::from_node_id, json::as_text, Need::required),
          json::field("to_node_id", &PathResult::to_node_id, json::as_text, Need::required),
          json::field("hops", &PathResult::hops, json::list_reader(hop_record()), Need::required,
                      json::list_writer(hop_record())),
          json::field("confidence", &PathResult::confidence, json::as_f64, Need::required),
          json::field("graph_version", &PathResult::graph_version, json::as_text, Need::required),
      }};
  return record;
}

}  // namespace

Json to_json(const QueryHit& h) { return hit_record().write(h); }
Json to_json(const ExplainCaller& c) { return caller_record().write(c); }
Json to_json(const ExplainReport& r) { return explain_record().write(r); }
Json to_json(const PathHop& h) { return hop_record().write(h); }
Json to_json(const PathResult& r) { return path_record().write(r); }

void sort_hits(std::vector<QueryHit>& hits) {
  std::stable_sort(hits.begin(), hits.end(), [](const QueryHit& a, const QueryHit& b) {
    // Exact comparison of doubles works for hits from query_symbols, because their scores are the
    // fixed constants of match_score and equal ones are identical. At 0.75 each, a hit with 5
    // callers precedes one with 2.
    if (a.match_confidence != b.match_confidence) return a.match_confidence > b.match_confidence;
    if (a.callers != b.callers) return a.callers > b.callers;
    return a.identifier < b.identifier;
  });
}

void sort_callers(std::vector<ExplainCaller>& callers) {
  std::stable_sort(callers.begin(), callers.end(), [](const ExplainCaller& a, const ExplainCaller& b) {
    if (a.confidence != b.confidence) return a.confidence > b.confidence;
    // Callers of equal confidence fall back to their ids, so the order does not depend on how the
    // graph listed its edges, unless the ids are equal too.
    return a.node_id < b.node_id;
  });
}

// The tests run from strictest to loosest and the first success decides. For the identifier
// "ParseJson", the term "parsejson" scores 0.9, "parse" 0.75 and "json" 0.55. An empty term is a
// prefix of everything, so each non-empty identifier scores 0.75.
std::optional<double> match_score(std::string_view identifier, std::string_view term) {
  if (identifier == term) return 1.0;
  const std::string li = text::to_lower_ascii(identifier);
  const std::string lt = text::to_lower_ascii(term);
  if (li == lt) return 0.9;
  if (li.size() >= lt.size() && li.starts_with(lt)) return 0.75;
  if (li.find(lt) != std::string::npos) return 0.55;
  return std::nullopt;
}

std::vector<QueryHit> query_symbols(const std::vector<AstNode>& nodes, const callgraph::ReverseGraph& graph,
                                    std::string_view term, std::size_t limit) {
  std::vector<QueryHit> hits;
  // Holds views of the ids inside nodes, so the node list must not change during the loop.
  std::unordered_set<std::string_view> seen;
  for (const AstNode& n : nodes) {
    if (!is_definition_kind(n.kind) || !n.identifier) continue;
    auto score = match_score(*n.identifier, term);
    if (!score) continue;
    // An id is marked only after its node has passed the kind and score tests, so an unsuitable
    // node does not block a later one with the same id. The first match supplies the hit's
    // details.
    if (!seen.insert(n.node_id).second) continue;
    QueryHit h;
    h.node_id = n.node_id;
    h.identifier = *n.identifier;
    h.kind = n.kind;
    h.file = n.file_path;
    h.line = n.start_line;
    h.signature = n.signature;
    h.match_confidence = *score;
    h.callers = graph.callers_of_node(n.node_id).size();
    h.is_stub = n.is_stub;
    hits.push_back(std::move(h));
  }
  sort_hits(hits);
  // Cutting after the sort keeps the best hits rather than the earliest: 14 matches with a limit
  // of 10 lose the 4 lowest ranked. A limit of 0 still returns one hit if there is one.
  const std::size_t keep = std::max<std::size_t>(limit, 1);
  if (hits.size() > keep) hits.resize(keep);
  return hits;
}

// Resolves the name to an id, copies the details of that id's first node, then adds the freshness
// check, the callers and the callees.
Result<ExplainReport> explain_symbol(const std::filesystem::path& root, const callgraph::ReverseGraph& graph,
                                     std::string_view symbol, std::optional<std::string_view> file,
                                     std::string_view graph_version) {
  auto id = graph.resolve_def(symbol, file);
  if (!id) return fail(no_definition(symbol));
  const AstNode* node = first_node(graph, *id);
  // The name resolved but its id has no node. Stopping here keeps the code below from
  // dereferencing null.
  if (!node) return fail(fmt::format("graph edge points at missing node {}", *id));

  ExplainReport r;
  r.symbol = std::string(symbol);
  r.node_id = *id;
  r.kind = node->kind;
  r.file = node->file_path;
  r.line = node->start_line;
  r.signature = node->signature;
  r.is_stub = node->is_stub;
  r.graph_version = std::string(graph_version);
  // fresh starts out false and turns true only if the path resolves inside root, the file can be
  // read as valid UTF-8 and its text contains the identifier. A node without a path or identifier
  // therefore reports false, not an error.
  if (node->file_path && node->identifier) {
    // Paths in checkpoints travel with the repository: read only inside the work tree.
    if (auto full = context_slice::resolve_in_root(root, *node->file_path)) {
      auto bytes = fs::read_file(*full);
      r.fresh = bytes && json::is_valid_utf8(*bytes) && bytes->find(*node->identifier) != std::string::npos;
    }
  }
  for (const auto& edge : graph.callers_of_node(*id)) {
    ExplainCaller c;
    c.node_id = edge.caller_id;
    c.confidence_label = std::string(edge_label(edge.confidence));
    c.confidence = edge_number(edge.confidence);
    // A caller whose node is absent is still listed with its id and confidence; its name, file and
    // line stay empty.
    if (const AstNode* caller = first_node(graph, edge.caller_id)) {
      c.identifier = caller->identifier;
      c.file = caller->file_path;
      c.line = caller->start_line;
    }
    r.callers.push_back(std::move(c));
  }
  sort_callers(r.callers);
  // Callees are the names recorded on the node itself, in their stored order, and are not resolved
  // to ids. They may thus name things the graph has no node for.
  for (const auto& dep : node->dependencies) r.callees.push_back(dep.name);
  return r;
}

Result<PathResult> dependency_path(const std::vector<AstNode>& nodes, const callgraph::ReverseGraph& graph,
                                   std::string_view graph_version, std::string_view from, std::string_view to,
                                   std::size_t max_hops) {
  auto from_id = graph.resolve_def(from);
  if (!from_id) return fail(no_definition(from));
  auto to_id = graph.resolve_def(to);
  if (!to_id) return fail(no_definition(to));
  // The upper bound keeps the search shallow on a densely connected graph.
  const std::size_t hops_limit = std::clamp<std::size_t>(max_hops, 1, 16);

  // What each id calls, in view order.
  std::unordered_map<std::string, std::vector<std::pair<std::string, EdgeConfidence>>> calls;
  for (const AstNode& n : nodes)
    for (const auto& edge : graph.callers_of_node(n.node_id)) calls[edge.caller_id].emplace_back(n.node_id, edge.confidence);

  // Records how the search first reached an id: its distance in edges from the start, and the
  // caller and confidence of the edge used. Only the start has no parent.
  struct Seen {
    std::size_t depth = 0;
    std::optional<std::pair<std::string, EdgeConfidence>> parent;
  };
  std::unordered_map<std::string, Seen> seen;
  // Marking the start as seen keeps a cycle from giving it a parent, so the walk back always has
  // an end.
  seen[*from_id] = Seen{};
  std::deque<std::string> queue{*from_id};
  bool found = false;
  while (!queue.empty()) {
    // Must be a copy, because pop_front destroys the element that a reference would point to.
    const std::string x = queue.front();
    queue.pop_front();
    // Tested before the depth limit, so a target exactly hops_limit edges away is still found. If
    // both names resolve to the same id, the search succeeds at once with no edges.
    if (x == *to_id) {
      found = true;
      break;
    }
    const std::size_t depth = seen[x].depth;
    auto it = calls.find(x);
    // A node at the limit is not expanded. With a limit of 2 and the chain A, B, C, D, C is
    // reached at depth 2 and D never is.
    if (depth >= hops_limit || it == calls.end()) continue;
    for (const auto& [y, k] : it->second) {
      // The first arrival wins. Breadth-first order makes it a shortest route; among equally short
      // ones queue order decides, not confidence.
      if (seen.contains(y)) continue;
      seen[y] = Seen{depth + 1, std::make_pair(x, k)};
      queue.push_back(y);
    }
  }

  PathResult r;
  r.from_node_id = *from_id;
  r.to_node_id = *to_id;
  r.graph_version = std::string(graph_version);
  if (!found) return r;
  r.found = true;

  // The last node of an id in view order describes its hop.
  std::unordered_map<std::string_view, const AstNode*> last;
  // Later nodes overwrite earlier ones with the same id, whereas explain_symbol describes an id by
  // its first node. The two can therefore show different lines for one id.
  for (const AstNode& n : nodes) last[n.node_id] = &n;
  std::vector<PathHop> chain;
  std::string cur = *to_id;
  // Walks from the target back to the start along the recorded parents, so the chain is built
  // backwards and reversed afterwards. Each hop carries the edge that leads into it.
  while (true) {
    PathHop hop;
    hop.node_id = cur;
    // An id missing from the node list still gets its hop, with only the id filled in.
    if (auto l = last.find(cur); l != last.end()) {
      hop.identifier = l->second->identifier;
      hop.file = l->second->file_path;
      hop.line = l->second->start_line;
    }
    const auto& parent = seen[cur].parent;
    if (parent && cur != *from_id) {
      hop.via_confidence = edge_number(parent->second);
      hop.via_label = std::string(edge_label(parent->second));
      chain.push_back(std::move(hop));
      cur = parent->first;
      continue;
    }
    chain.push_back(std::move(hop));
    break;
  }
  std::reverse(chain.begin(), chain.end());
  // Starts at 1 because it is a product: an exact edge followed by an import-resolved one gives
  // 0.95 * 0.8 = 0.76. A path without edges stays at 1.
  r.confidence = 1.0;
  for (const auto& h : chain)
    if (h.via_confidence) r.confidence *= *h.via_confidence;
  r.hops = std::move(chain);
  return r;
}

}  // namespace zelk::graph_ops
