#pragma once
// The files that the language-model tools read for a model: named by the
// agent, they must lie inside the work tree (links resolved) before a byte of
// them is read, since whatever is read leaves the machine with the prompt.

#include <string>
#include <string_view>

#include "mcp/server.hpp"
#include "zelk/error.hpp"

namespace zelk::mcp {

// The path as the tools show it: an absolute one unchanged, a relative one
// joined onto the server's directory (no normalisation), as UTF-8 text with
// bad bytes replaced.
std::string resolve_shown_path(const McpContext& ctx, std::string_view file_path);

// The whole file as UTF-8 text, or why it cannot be read for a model: it lies
// outside the work tree, is missing, is no regular file, or is not UTF-8. The
// error's message is the description the tools put after "Cannot read {}: ".
Result<std::string> read_for_model(const McpContext& ctx, std::string_view file_path);

// The first `max_bytes` bytes of the text, cut back to a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// The lines of a text: its line feeds, and one more for a last line without one.
std::size_t count_lines(std::string_view text);

}  // namespace zelk::mcp
