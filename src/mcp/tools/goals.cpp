// zelk_goals_*: the goal ledger and its proofs. The arguments and the project
// folder are checked as the finished tools check them, in the same order; the
// ledger commands themselves are not part of this build, so the calls then
// answer that they are missing. That answer is an error result, as a proof
// body that fails without printing an outcome will be: never the line of a
// recorded run that did not happen.

#include "mcp/repo_root.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"

namespace zelk::mcp {

namespace {

// The project folder the ledger bodies work in: the work tree around the
// server's directory, else that directory.
bool in_project_folder(const ToolCall& call) { return !repo_root_or_cwd(call.server.context().cwd).empty(); }

Json tool_goals_prove(const ToolCall& call) {
  // `goal` has passed its check; `task` is any string, "" included.
  [[maybe_unused]] const auto task = call.text("task");
  if (!in_project_folder(call)) return error_result("Not in a project folder.");
  return tool_pending(call);
}

Json tool_goals_list(const ToolCall& call) {
  if (!in_project_folder(call)) return error_result("Not in a project folder.");
  return tool_pending(call);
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
