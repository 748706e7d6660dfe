/*
 * Finds who calls a symbol by following call edges backwards from its definition. `dependents_of`
 * reads the nodes of the baseline tree and hands them to `dependents_in`, which searches outward
 * level by level and keeps callers the current table still holds. `direct_callers` takes a single
 * step in a graph its caller has built, and is stricter about which edges count. Both searches
 * first resolve the symbol to one definition and give an empty result when there is none.
 */
#include "guard/verify_intent/dependents.hpp"

#include <algorithm>
#include <deque>
#include <set>

#include "zelk/text.hpp"

namespace zelk::verify_intent {

Json to_json(const Dependent& d) {
  Json j = Json::object();
  j["symbol"] = d.name;
  j["file"] = d.file;
  j["depth"] = d.depth;
  j["certain"] = d.confidence != EdgeConfidence::name_only;
  return j;
}

Json to_json(const std::vector<Dependent>& list) {
  Json arr = Json::array();
  for (const auto& d : list) arr.push_back(to_json(d));
  return arr;
}

namespace {

// One id can map to several nodes, and the first stands for them. The pointer leads into the graph
// and must not outlive it; null means the id has no node, which `usable_name` accepts.
const models::AstNode* first_node(const callgraph::ReverseGraph& g, const std::string& id) {
  auto it = g.nodes_by_id.find(id);
  if (it == g.nodes_by_id.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

std::optional<std::string> usable_name(const models::AstNode* node) {
  if (!node || !node->identifier) return std::nullopt;
  std::string name(text::trim(*node->identifier));
  if (name.empty() || name == "anonymous") return std::nullopt;
  return name;
}

}  // namespace

std::vector<Dependent> dependents_in(const std::vector<models::AstNode>& nodes, std::string_view symbol,
                                     std::string_view file, const SymbolTable& current) {
  std::vector<Dependent> out;
  if (nodes.empty()) return out;
  const auto graph = callgraph::ReverseGraph::build(nodes);
  const auto def = graph.resolve_def(symbol, file);
  if (!def) return out;
  // `visited` holds node ids and ends cycles. `reported` holds names, so two callers with the same
  // name give one entry, and seeding it with the symbol keeps a namesake out of its own list.
  std::set<std::string> visited{*def};
  std::set<std::string> reported{std::string(symbol)};
  // The number stored with an id is the depth its callers will have, so the definition itself
  // starts at 1.
  std::deque<std::pair<std::string, std::uint32_t>> queue{{*def, 1}};
  while (!queue.empty()) {
    auto [id, d] = queue.front();
    queue.pop_front();
    // Callers found at depth 3 are queued with 4 and stop here: in a chain where b calls a, c
    // calls b, d calls c and e calls d, a search from a reports b, c and d.
    if (d > 3) continue;
    for (const auto& edge : graph.callers_of_node(id)) {
      if (!visited.insert(edge.caller_id).second) continue;
      const models::AstNode* node = first_node(graph, edge.caller_id);
      auto name = usable_name(node);
      if (!name) continue;
      // A caller that is gone is not queued either, so the search does not pass through it to its
      // own callers.
      if (!current.contains(*name)) continue;
      if (reported.insert(*name).second)
        out.push_back(Dependent{*name, node->file_path.value_or(""), d, edge.confidence});
      // Queued even when the name was reported before, because this is another node with callers
      // of its own.
      queue.emplace_back(edge.caller_id, d + 1);
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Dependent& a, const Dependent& b) {
    if (a.depth != b.depth) return a.depth < b.depth;
    return a.name < b.name;
  });
  return out;
}

std::vector<Dependent> dependents_of(git_repository* repo, std::string_view baseline, std::string_view symbol,
                                     std::string_view file, const SymbolTable& current) {
  auto nodes = nodes_in_tree(repo, baseline);
  if (!nodes) return {};
  return dependents_in(*nodes, symbol, file, current);
}

std::map<std::string, EdgeConfidence> direct_callers(const callgraph::ReverseGraph& graph, std::string_view symbol,
                                                     std::optional<std::string_view> file) {
  std::map<std::string, EdgeConfidence> out;
  const auto def = graph.resolve_def(symbol, file);
  if (!def) return out;
  const auto edges = graph.callers_of_node(*def);
  if (graph.nodes_by_id.empty()) return out;
  for (const auto& edge : edges) {
    // `dependents_in` keeps such edges and `to_json` marks them as not certain; here they are
    // dropped.
    if (edge.confidence == EdgeConfidence::name_only) continue;
    auto name = usable_name(first_node(graph, edge.caller_id));
    if (!name || *name == symbol) continue;
    out[*name] = edge.confidence;
  }
  return out;
}

void sort_severed(std::vector<SeveredCall>& calls) {
  std::stable_sort(calls.begin(), calls.end(), [](const SeveredCall& a, const SeveredCall& b) {
    if (a.callee != b.callee) return a.callee < b.callee;
    return a.caller < b.caller;
  });
}

}  // namespace zelk::verify_intent
