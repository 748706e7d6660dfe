// zelk_plan_*: the milestone planner. The plan lock only tests the active
// plan file; the planner and the wave executor are not part of this build, so
// those tools answer that they are missing once their arguments have passed.

#include <sys/stat.h>

#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"

namespace zelk::mcp {

namespace {

constexpr std::string_view kActivePlan = ".zelk/plans/ACTIVE_MILESTONE.xml";

// Confirms that a plan is there: nothing is read, written or marked, so a
// plan file that is empty, or a directory of that name, counts as locked.
Json tool_plan_lock(const ToolCall& call) {
  const auto plan = call.server.context().cwd / kActivePlan;
  struct stat st {};
  if (::stat(plan.c_str(), &st) != 0) return error_result("No active plan found. Run zelk_plan_discover first.");
  return text_result("Plan locked. Run zelk_plan_next to execute the first wave.");
}

}  // namespace

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kPlanDiscoverArgs[] = {
    {"objective", K::text, "objective is required."},
};

const ToolDef plan_discover{
    .name = "zelk_plan_discover",
    .run = tool_pending,
    .args = kPlanDiscoverArgs,
    .service = "the milestone planner",
    .entry = R"json({
  "description": "Analyze a complex objective and generate a structured wave-based execution plan. Identifies 'Gray Areas' (architectural decisions that need human input) and breaks the work into atomic waves that can be executed independently.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "objective": {
        "type": "string",
        "description": "The architectural objective to plan (e.g., 'Implement RBAC with policy engine')."
      }
    },
    "required": [
      "objective"
    ]
  },
  "annotations": {
    "title": "Discover Plan",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

const ToolDef plan_lock{
    .name = "zelk_plan_lock",
    .run = tool_plan_lock,
    .entry = R"json({
  "description": "Lock the current active plan after reviewing gray areas. Once locked, the plan becomes executable via zelk_plan_next.",
  "inputSchema": {
    "type": "object",
    "properties": {}
  },
  "annotations": {
    "title": "Lock Plan",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "gate"
  }
})json"};

const ToolDef plan_next{
    .name = "zelk_plan_next",
    .run = tool_pending,
    .service = "the milestone planner",
    .entry = R"json({
  "description": "Execute the next wave in the currently locked plan. Each wave is an atomic unit of work. Returns the wave's tasks and constraints.",
  "inputSchema": {
    "type": "object",
    "properties": {}
  },
  "annotations": {
    "title": "Next Plan Wave",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": false,
    "zelkCapability": "gate"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
