// zelk_usage: the usage report.
// Its service is not part of this build: a row checks the arguments as the
// finished tool will, then names what is missing.

#include "mcp/tools/tools.hpp"

namespace zelk::mcp {

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kUsageArgs[] = {
    {"period", K::text},
};

const ToolDef usage{
    .name = "zelk_usage",
    .run = tool_pending,
    .args = kUsageArgs,
    .service = "the usage report",
    .entry = R"json({
  "description": "Track AI token usage, costs, and budgets across all agent sessions. Shows per-session, per-model, and per-day cost breakdowns. Use this to monitor how much AI resources you're consuming and stay within budget. Call periodically during long sessions to self-monitor spend.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "period": {
        "type": "string",
        "description": "Time period: 'today', 'week', 'month', 'all'. Default: 'today'.",
        "default": "today"
      }
    }
  },
  "annotations": {
    "title": "Usage & Cost",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
