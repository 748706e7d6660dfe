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
  auto file_path = call.text("file_path");
  if (auto escape = path_escape(ctx, *file_path)) return error_result("Cannot read file: " + *escape);
  auto reply = rewind_plan::rewind_tool(call.context, call.args);
  return reply.is_error ? error_result(std::move(reply.text)) : text_result(std::move(reply.text));
}

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kRewindArgs[] = {
    {"identifier", K::text, "identifier is required."},
    {"file_path", K::text, "file_path is required."},
};

const ToolDef rewind{
    .name = "zelk_rewind",
    .run = tool_rewind,
    .args = kRewindArgs,
    .entry = R"json({
  "description": "Surgically restore one function or class to the last state Zelk recorded, WITHOUT touching the rest of the file. Looks through Zelk's own recorded history for that function, then durable snapshots, then git. Use this when you have corrupted a single function — including when you deleted it, which it can put back.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "identifier": {
        "type": "string",
        "description": "Name of the function/class/struct to rewind (e.g., 'handle_login')."
      },
      "file_path": {
        "type": "string",
        "description": "Path to the file containing the identifier."
      }
    },
    "required": [
      "identifier",
      "file_path"
    ]
  },
  "annotations": {
    "title": "Rewind Function",
    "readOnlyHint": false,
    "destructiveHint": true,
    "idempotentHint": false,
    "openWorldHint": false,
    "zelkCapability": "gate"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
