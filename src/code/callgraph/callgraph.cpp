// The reverse call graph: definitions by name, imports by file, and the
// caller edges into each definition with how they were matched.

#include <algorithm>
#include <array>
#include <iterator>
#include <unordered_set>

#include "code/callgraph/callgraph.hpp"
#include "code/callgraph/text_util.hpp"
#include "zelk/text.hpp"

namespace zelk::callgraph {

namespace {

using models::AstNode;

bool is_definition_kind(std::string_view kind) {
  static constexpr std::array<std::string_view, 10> kKinds = {
      "impl_item",          "function_item",        "arrow_function",       "class_definition",
      "method_definition",  "class_declaration",    "method_declaration",   "function_definition",
      "function_declaration", "constructor_declaration",
  };
  if (std::find(kKinds.begin(), kKinds.end(), kind) != kKinds.end()) return true;
  return kind.find("function") != std::string_view::npos || kind.find("method") != std::string_view::npos ||
         kind.find("class") != std::string_view::npos;
}

// Method and constructor names so common in every language that a name match
// says nothing about which definition is meant.
constexpr std::string_view kIgnoredCallees[] = {
    "Ok", "ok",
    "vec", "dbg", "Err", "Box", "Vec", "log", "len", "map", "any", "all", "sum", "zip", "rev", "pop", "get",
    "todo", "Some", "None", "JSON", "into", "iter", "next", "fold", "find", "take", "skip", "join", "push",
    "keys", "trim", "sort",
    "print", "write", "panic", "Array", "clone", "count", "chain", "split", "entry", "ok_or", "is_ok",
    "parse", "dedup", "clear", "lines", "chars",
    "eprint", "format", "assert", "String", "Object", "unwrap", "expect", "filter", "splitn", "insert",
    "remove", "append", "extend", "values", "is_err", "as_str", "as_ref", "as_mut", "to_vec",
    "println", "writeln", "matches", "console", "require", "Promise", "map_err", "flatten", "collect",
    "get_mut", "or_else", "is_some", "is_none", "replace", "sort_by",
    "eprintln", "iter_mut", "flat_map", "for_each", "contains", "and_then", "is_empty", "as_deref",
    "as_bytes", "to_owned", "trim_end", "truncate",
    "assert_eq", "assert_ne", "to_string", "enumerate", "or_insert", "unwrap_or", "ends_with", "set_state",
    "filter_map", "or_default", "trim_start",
    "unreachable", "starts_with",
    "contains_key", "strip_prefix", "strip_suffix", "to_lowercase", "to_uppercase",
    "unimplemented",
    "or_insert_with", "unwrap_or_else",
    "unwrap_or_default",
    "to_ascii_lowercase", "to_ascii_uppercase",
};

struct Edge {
  std::string_view target;
  EdgeConfidence confidence;
};

// The definitions a call of `bare` from `caller` refers to, tried from the
// strongest evidence to the weakest; the first step that yields wins.
std::vector<Edge> resolve_edges(const AstNode& caller, std::string_view call, std::string_view bare,
                                const std::vector<DefRef>& defs, const std::vector<ImportRef>* imports) {
  // The caller's own file.
  if (caller.file_path) {
    for (const DefRef& def : defs) {
      if (def.file_path && *def.file_path == *caller.file_path) return {{def.node_id, EdgeConfidence::exact}};
    }
  }

  // Modules named by the file's imports of this name, then by the call's qualifier.
  std::vector<std::string_view> modules;
  if (imports) {
    for (const ImportRef& ref : *imports) {
      if (ref.name == bare) modules.push_back(ref.module);
    }
  }
  const std::optional<std::string> qualifier = qualified_module(call);
  if (qualifier) modules.push_back(*qualifier);
  if (!modules.empty()) {
    const DefRef* best = nullptr;
    std::size_t best_score = 0;
    for (const DefRef& def : defs) {
      if (!def.file_path) continue;
      std::size_t score = 0;
      for (std::string_view module : modules) score = std::max(score, path_module_match(*def.file_path, module));
      if (score > best_score) {
        best = &def;
        best_score = score;
      }
    }
    if (best) return {{best->node_id, EdgeConfidence::import_resolved}};
  }

  if (defs.size() == 1) return {{defs.front().node_id, EdgeConfidence::import_resolved}};

  std::vector<Edge> edges;
  edges.reserve(defs.size());
  for (const DefRef& def : defs) edges.push_back({def.node_id, EdgeConfidence::name_only});
  return edges;
}

}  // namespace

bool is_definition(const AstNode& node) {
  return node.identifier && !zelk::text::trim(*node.identifier).empty() && is_definition_kind(node.kind);
}

bool is_ignored_callee(std::string_view bare) {
  static const std::unordered_set<std::string_view> kSet(std::begin(kIgnoredCallees), std::end(kIgnoredCallees));
  return kSet.contains(bare);
}

ReverseGraph ReverseGraph::build(const std::vector<AstNode>& nodes) {
  ReverseGraph graph;
  TextMap<std::vector<ImportRef>> imports_by_file;
  // Whether each dependency is an import, so the statements are parsed once.
  std::vector<std::vector<bool>> is_import(nodes.size());

  for (std::size_t n = 0; n < nodes.size(); ++n) {
    const AstNode& node = nodes[n];
    graph.nodes_by_id[node.node_id].push_back(node);
    if (is_definition(node)) {
      DefRef def;
      def.node_id = node.node_id;
      def.file_path = node.file_path;
      graph.defs_by_name[std::string(zelk::text::trim(*node.identifier))].push_back(std::move(def));
    }
    is_import[n].reserve(node.dependencies.size());
    for (const models::DependencyUri& dep : node.dependencies) {
      std::optional<ImportRef> ref = parse_import(dep.name);
      is_import[n].push_back(ref.has_value());
      if (ref && node.file_path) imports_by_file[*node.file_path].push_back(std::move(*ref));
    }
  }

  // Position of each (target, caller) edge, so a repeated match only
  // strengthens the edge already there.
  TextMap<TextMap<std::size_t>> edge_at;

  for (std::size_t n = 0; n < nodes.size(); ++n) {
    const AstNode& caller = nodes[n];
    const std::vector<ImportRef>* imports = nullptr;
    if (caller.file_path) {
      if (auto it = imports_by_file.find(*caller.file_path); it != imports_by_file.end()) imports = &it->second;
    }
    for (std::size_t d = 0; d < caller.dependencies.size(); ++d) {
      if (is_import[n][d]) continue;
      const std::string_view call = zelk::text::trim(caller.dependencies[d].name);
      if (call.empty()) continue;
      const std::string bare = bare_name(call);
      if (bare.empty() || is_ignored_callee(bare)) continue;
      const auto defs = graph.defs_by_name.find(bare);
      if (defs == graph.defs_by_name.end()) continue;

      for (const Edge& edge : resolve_edges(caller, call, bare, defs->second, imports)) {
        if (edge.target == caller.node_id) continue;
        std::vector<CallerEdge>& into = graph.callers[std::string(edge.target)];
        TextMap<std::size_t>& positions = edge_at[std::string(edge.target)];
        if (auto it = positions.find(caller.node_id); it != positions.end()) {
          CallerEdge& existing = into[it->second];
          existing.confidence = std::min(existing.confidence, edge.confidence);
        } else {
          positions.emplace(caller.node_id, into.size());
          CallerEdge added;
          added.caller_id = caller.node_id;
          added.confidence = edge.confidence;
          into.push_back(std::move(added));
        }
      }
    }
  }
  return graph;
}

std::optional<std::string> ReverseGraph::resolve_def(std::string_view name,
                                                     std::optional<std::string_view> file_path) const {
  const auto it = defs_by_name.find(bare_name(zelk::text::trim(name)));
  if (it == defs_by_name.end() || it->second.empty()) return std::nullopt;
  if (file_path) {
    for (const DefRef& def : it->second) {
      if (def.file_path && *def.file_path == *file_path) return def.node_id;
    }
  }
  return it->second.front().node_id;
}

std::vector<CallerEdge> ReverseGraph::callers_of_node(std::string_view node_id) const {
  const auto it = callers.find(node_id);
  if (it == callers.end()) return {};
  return it->second;
}

}  // namespace zelk::callgraph
