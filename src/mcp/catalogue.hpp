#pragma once
// The tool catalogue that `tools/list` returns: one entry per tool, in the
// order of the tool rows.

#include <string_view>

#include "zelk/error.hpp"

namespace zelk::mcp {

// The whole catalogue as a JSON array, made once from the tools' rows: each
// entry is the tool's name, then the members of its catalogue entry.
const Json& catalogue();

// The `instructions` text of the initialize reply.
std::string_view server_instructions();

}  // namespace zelk::mcp
