/*
 * Lets GoogleTest show edges and import references as readable text when an expectation fails; it
 * finds the PrintTo overloads by argument-dependent lookup, so they belong in the namespace of
 * their types.
 */
#pragma once
// Readable test failure output for the call graph's records.

#include <ostream>

#include "code/callgraph/callgraph.hpp"

namespace zelk::callgraph {

inline const char* confidence_name(EdgeConfidence confidence) {
  switch (confidence) {
    case EdgeConfidence::exact:
      return "exact";
    case EdgeConfidence::import_resolved:
      return "import-resolved";
    case EdgeConfidence::name_only:
      return "name-only";
  }
  // Reached for a value outside the three enumerators.
  return "?";
}

inline void PrintTo(const CallerEdge& edge, std::ostream* os) {
  *os << "{" << edge.caller_id << ", " << confidence_name(edge.confidence) << "}";
}

inline void PrintTo(const ImportRef& ref, std::ostream* os) {
  *os << "{name \"" << ref.name << "\", module \"" << ref.module << "\"}";
}

}  // namespace zelk::callgraph
