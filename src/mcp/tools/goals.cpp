// zelk_goals_*: the goal ledger and its proofs.
// Its service is not part of this build: a row checks the arguments as the
// finished tool will, then names what is missing.

#include "mcp/tools/tools.hpp"

namespace zelk::mcp {

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kGoalsProveArgs[] = {
    {"goal", K::nonblank, "goal is required."},
    {"task", K::text},
};

const ToolDef goals_prove{
    .name = "zelk_goals_prove",
    .run = tool_pending,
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
    .run = tool_pending,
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
