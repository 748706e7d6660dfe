// zelk_rewind: one function or class of a file put back to the last state
// recorded of it, the rest of the file untouched. The rewind works on paths
// relative to the server's working directory.

#include <nlohmann/json.hpp>

#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"
#include "rewind/rewind_plan/rewind_flow.hpp"

namespace zelk::mcp {

Json tool_rewind(const ToolCall& call) {
  const McpContext& ctx = call.server.context();
  auto identifier = arg_string(call.args, "identifier");
  if (!identifier) return error_result("identifier is required.");
  auto file_path = arg_string(call.args, "file_path");
  if (!file_path) return error_result("file_path is required.");
  if (auto escape = path_escape(ctx, *file_path)) return error_result("Cannot read file: " + *escape);
  auto reply = rewind_plan::rewind_tool(ctx.repo_context(), call.args);
  return reply.is_error ? error_result(std::move(reply.text)) : text_result(std::move(reply.text));
}

}  // namespace zelk::mcp
