#pragma once
// The shared handler of zelk_refs and zelk_defs: one query of the stack-graph
// program over the files the agent hands in.

#include <chrono>
#include <string_view>

#include "mcp/tools/tools.hpp"

namespace zelk::mcp {

// How long the program may run before its process group is killed; the
// variable ZELK_STACKGRAPH_TIMEOUT_SECS (a positive whole number of seconds)
// sets another bound.
inline constexpr std::chrono::seconds kStackgraphTimeout{60};

// `kind` is "refs" or "defs".
Json tool_stackgraph_query(const ToolCall& call, std::string_view kind);

}  // namespace zelk::mcp
