// zelk_orchestrate_status: the orchestration status summary of the
// orchestrator the program edge provides (a build without one answers that it
// is missing). No session to report is no failure.

#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"

namespace zelk::mcp {

namespace {

Json tool_orchestrate_status(const ToolCall& call) {
  Orchestrator* orchestrator = call.server.services().orchestrator;
  if (!orchestrator) return tool_pending(call);
  auto summary = orchestrator->status_summary();
  if (!summary) return text_result("No active orchestration session. " + summary.error().message);
  return text_result(std::move(*summary));
}

}  // namespace

namespace tool_rows {

const ToolDef orchestrate_status{
    .name = "zelk_orchestrate_status",
    .run = tool_orchestrate_status,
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
