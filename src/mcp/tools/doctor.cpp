// zelk_doctor: the health check.
// Its service is not part of this build: a row checks the arguments as the
// finished tool will, then names what is missing.

#include "mcp/tools/tools.hpp"

namespace zelk::mcp {

namespace tool_rows {

const ToolDef doctor{
    .name = "zelk_doctor",
    .run = tool_pending,
    .service = "the health check",
    .entry = R"json({
  "description": "Diagnose repository health: find stuck sessions, orphaned snapshots, missing hooks, and shadow branch issues. Returns a health report with actionable fixes.",
  "inputSchema": {
    "type": "object",
    "properties": {}
  },
  "annotations": {
    "title": "Doctor Diagnostic",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
