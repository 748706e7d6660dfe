// zelk_orchestrate_*: the orchestration status.
// Its service is not part of this build: a row checks the arguments as the
// finished tool will, then names what is missing.

#include "mcp/tools/tools.hpp"

namespace zelk::mcp {

namespace tool_rows {

const ToolDef orchestrate_status{
    .name = "zelk_orchestrate_status",
    .run = tool_pending,
    .service = "the orchestration status",
    .entry = R"json({
  "description": "Check the status of multi-agent orchestration sessions. Shows active Duo Mode sessions (Claude + Gemini parallel execution), their progress, and any conflicts detected.",
  "inputSchema": {
    "type": "object",
    "properties": {}
  },
  "annotations": {
    "title": "Orchestrate Status",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
