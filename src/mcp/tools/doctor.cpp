// zelk_doctor: the health check of the checkout's and the user's local
// state, the command line's checks in a plain report; it ends stuck sessions
// and prunes a large snapshot store on the way.

#include "health/doctor/doctor.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"

namespace zelk::mcp {

Json tool_doctor(const ToolCall& call) {
  doctor::Probe probe;
  probe.context = call.context;
  const auto services = doctor::store_services(call.context, static_cast<std::uint32_t>(call.server.context().pid));
  return text_result(doctor::agent_report(probe, services));
}

namespace tool_rows {

const ToolDef doctor{
    .name = "zelk_doctor",
    .run = tool_doctor,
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
