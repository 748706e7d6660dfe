// zelk_plan_*: the milestone planner and the wave executor the program edge
// provides (a build without them answers that they are missing), and the
// plan lock, which only tests the active plan file.

#include <sys/stat.h>

#include <fmt/format.h>

#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/fs.hpp"

namespace zelk::mcp {

namespace {

constexpr std::string_view kActivePlan = ".zelk/plans/ACTIVE_MILESTONE.xml";

// What the planner printed, and the plan it left when there is one to read.
Json tool_plan_discover(const ToolCall& call) {
  const std::string objective = *call.text("objective");  // any string, "" included
  Planner* planner = call.server.services().planner;
  if (!planner) return tool_pending(call);
  const std::string printed = planner->plan_milestone(objective);
  const std::string plan = fs::read_file(call.server.context().cwd / kActivePlan).value_or(std::string());
  if (plan.empty()) return text_result(printed);
  return text_result(fmt::format("{}\n\n--- ACTIVE PLAN ---\n{}", printed, plan));
}

// Confirms that a plan is there: nothing is read, written or marked, so a
// plan file that is empty, or a directory of that name, counts as locked.
Json tool_plan_lock(const ToolCall& call) {
  const auto plan = call.server.context().cwd / kActivePlan;
  struct stat st {};
  if (::stat(plan.c_str(), &st) != 0) return error_result("No active plan found. Run zelk_plan_discover first.");
  return text_result("Plan locked. Run zelk_plan_next to execute the first wave.");
}

// Whatever the executor printed, possibly nothing: this tool has no failure.
Json tool_plan_next(const ToolCall& call) {
  Planner* planner = call.server.services().planner;
  if (!planner) return tool_pending(call);
  return text_result(planner->execute_wave());
}

}  // namespace

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kPlanDiscoverArgs[] = {
    {"objective", K::text, "objective is required."},
};

const ToolDef plan_discover{
    .name = "zelk_plan_discover",
    .run = tool_plan_discover,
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
    .run = tool_plan_next,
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
