// zelk_subagent_*: a subagent's progress.
// Its service is not part of this build: a row checks the arguments as the
// finished tool will, then names what is missing.

#include "mcp/tools/tools.hpp"

namespace zelk::mcp {

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kSubagentMonitorArgs[] = {
    {"session_id", K::text, "session_id is required."},
    {"task_id", K::u64, "task_id is required (integer)."},
    {"tail", K::i64},
};

const ToolDef subagent_monitor{
    .name = "zelk_subagent_monitor",
    .run = tool_pending,
    .args = kSubagentMonitorArgs,
    .service = "the subagent monitor",
    .entry = R"json({
  "description": "Bucket O — Tail the most recent stdout/stderr lines from a Derudur subagent's PTY. Returns up to `tail` lines (default 200) plus the running line count. Call when a fan-out has been Running >2 minutes and you want to know whether it's progressing or stuck. Don't poll faster than every 30s. Use BEFORE deciding to kill or wait.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "session_id": {
        "type": "string",
        "description": "Derudur session id (the one shown in the chat URL)."
      },
      "task_id": {
        "type": "integer",
        "description": "Task id within the session (the # shown on the DAG TaskCard)."
      },
      "tail": {
        "type": "integer",
        "description": "Max lines to return (newest last). Default 200."
      }
    },
    "required": [
      "session_id",
      "task_id"
    ]
  },
  "annotations": {
    "title": "Monitor Subagent",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
