#pragma once
// The tool catalogue that `tools/list` returns: 109 entries in a fixed order.

#include <string_view>

#include "zelk/error.hpp"

namespace zelk::mcp {

// The whole catalogue as a JSON array, parsed once from the embedded table.
const Json& catalogue();

// The embedded table itself: one JSON array of tool entries, catalogue order.
std::string_view catalogue_text();

// The `instructions` text of the initialize reply.
std::string_view server_instructions();

}  // namespace zelk::mcp
