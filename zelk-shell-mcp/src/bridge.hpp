#pragma once
// The permission-prompt MCP server: one JSON-RPC request line in, at most one
// response line out. Its one tool forwards the agent's question to the
// desktop program over the approval socket and returns the answer unchanged,
// or a deny when the desktop program cannot be asked.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zelk/error.hpp"

namespace zelk_shell_mcp {

inline constexpr std::string_view kVersion = "0.19.55";

// Reads one environment variable afresh; nothing when unset.
using Getenv = std::function<std::optional<std::string>(const char* name)>;

// The response line (without its newline) for one input line, or nothing for
// a blank line and for a notification.
std::optional<std::string> handle_line(std::string_view line, const Getenv& getenv);

// Asks the approval socket: one line out, one line back. The reply value as
// compact JSON with its keys sorted, or the error text ("connect {}: {}",
// "set write timeout: {}", "write: {}", "read: {}", "parse response: {}").
zelk::Result<std::string> bridge_request(const std::string& socket, const std::string& channel,
                                         const std::string& tool_name, const std::string& input_json);

// White space at both ends removed, Unicode's White_Space included.
std::string_view trim(std::string_view text);

}  // namespace zelk_shell_mcp
