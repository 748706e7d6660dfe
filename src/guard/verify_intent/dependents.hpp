#pragma once
// Who depends on a symbol: callers up to three calls away in the approved
// baseline that still exist, and the direct callers of a symbol in one graph.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code/callgraph/callgraph.hpp"
#include "guard/verify_intent/scan.hpp"

struct git_repository;

namespace zelk::verify_intent {

using callgraph::EdgeConfidence;

struct Dependent {
  std::string name;
  std::string file;
  std::uint32_t depth = 1;
  EdgeConfidence confidence = EdgeConfidence::exact;

  bool operator==(const Dependent&) const = default;
};

struct SeveredCall {
  std::string callee;
  std::string caller;
  std::string file;
  EdgeConfidence confidence = EdgeConfidence::exact;

  bool operator==(const SeveredCall&) const = default;
};

// {"symbol", "file", "depth", "certain"}.
Json to_json(const Dependent& d);
Json to_json(const std::vector<Dependent>& list);

// The callers of `symbol` (defined in `file` at the baseline) found in the
// baseline's call graph, breadth first up to depth 3, keeping only callers
// the current table still has; sorted by depth, then name.
std::vector<Dependent> dependents_of(git_repository* repo, std::string_view baseline, std::string_view symbol,
                                     std::string_view file, const SymbolTable& current);
// The same over nodes already parsed from the baseline.
std::vector<Dependent> dependents_in(const std::vector<models::AstNode>& baseline_nodes, std::string_view symbol,
                                     std::string_view file, const SymbolTable& current);

// Caller name -> confidence of the callers of `symbol` in one graph; edges
// matched by name alone and calls of a function to itself are left out.
std::map<std::string, EdgeConfidence> direct_callers(const callgraph::ReverseGraph& graph, std::string_view symbol,
                                                     std::optional<std::string_view> file);

// Stable sort by callee, then caller.
void sort_severed(std::vector<SeveredCall>& calls);

}  // namespace zelk::verify_intent
