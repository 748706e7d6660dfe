// zelk_goals_*: the goal ledger and its proofs, through the ledger commands
// the program edge provides (a build without them answers that they are
// missing). The arguments and the project folder are checked first, in the
// finished order. A proof body that fails prints no outcome: its error is the
// tool's error result, never the line of a recorded run that did not happen.

#include <nlohmann/json.hpp>

#include "mcp/repo_root.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/goal_report.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

namespace {

// The project folder the ledger bodies work in: the work tree around the
// server's directory, else that directory.
bool in_project_folder(const ToolCall& call) { return !repo_root_or_cwd(call.server.context().cwd).empty(); }

Json tool_goals_prove(const ToolCall& call) {
  const std::string goal = *call.nonblank("goal");
  const std::optional<std::string> task = call.text("task");  // any string, "" included
  if (!in_project_folder(call)) return error_result("Not in a project folder.");
  GoalLedger* ledger = call.server.services().ledger;
  if (!ledger) return tool_pending(call);
  auto printed = ledger->prove(goal, task);
  if (!printed) return error_result(printed.error().message);
  // What is not one JSON document counts as an empty outcome.
  Json outcome = json::parse(trim_copy(*printed)).value_or(Json::object());
  return text_result(goals_prove_report(goal, outcome));
}

Json tool_goals_list(const ToolCall& call) {
  if (!in_project_folder(call)) return error_result("Not in a project folder.");
  GoalLedger* ledger = call.server.services().ledger;
  if (!ledger) return tool_pending(call);
  auto printed = ledger->list();
  if (!printed) return error_result(printed.error().message);
  if (trim_copy(*printed).empty())
    return text_result("No goals tracked yet. Prove one with zelk_goals_prove to start the ledger.");
  return text_result(std::move(*printed));
}

}  // namespace

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kGoalsProveArgs[] = {
    {"goal", K::nonblank, "goal is required."},
    {"task", K::text},
};

const ToolDef goals_prove{
    .name = "zelk_goals_prove",
    .run = tool_goals_prove,
    .args = kGoalsProveArgs,
    .service = "the goal prover",
    .entry = R"json({
  "description": "Prove a goal against the code through the DURABLE goal ledger (.zelk/goals.jsonl): break the goal into checkable parts ONCE (cached), check them against the latest code at the AST level, and record a lasting, commit-stamped run. Unlike zelk_prove (a transient check), this remembers the result, ties it to a board task, and feeds the Goals surface — use it to keep your work provably aligned to its goal. Returns each part in plain language with the file:line where it lives.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "goal": {
        "type": "string",
        "description": "What you're building, in plain words (e.g., 'User can sign in via Google')."
      },
      "task": {
        "type": "string",
        "description": "Optional board task to tie this goal to (e.g., 'ZELK-42'), so the verdict surfaces on that task."
      }
    },
    "required": [
      "goal"
    ]
  },
  "annotations": {
    "title": "Prove Goal (durable)",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

const ToolDef goals_list{
    .name = "zelk_goals_list",
    .run = tool_goals_list,
    .service = "the goal ledger",
    .entry = R"json({
  "description": "List every tracked goal from the durable ledger (.zelk/goals.jsonl) with whether the code backs it up: built and checked / almost there / not started yet, plus the linked board task. Read this to see how the work maps to its goals before proving or building.",
  "inputSchema": {
    "type": "object",
    "properties": {},
    "required": []
  },
  "annotations": {
    "title": "List Goals",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
