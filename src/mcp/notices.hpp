#pragma once
// The step that runs after every tool call: notices about pending
// coordination appended to the tool's result.

#include <cstdint>
#include <optional>

#include "zelk/error.hpp"

namespace zelk::mcp {

struct ToolCall;

// Appends the notices that apply after `call` to `result.content` (when it is
// an array).
void post_call(const ToolCall& call, Json& result);

// A count marker's text: trimmed, an optional "+", then an unsigned decimal
// that fits 64 bits; anything else is zero.
std::uint64_t parse_count(std::string_view text);

}  // namespace zelk::mcp
