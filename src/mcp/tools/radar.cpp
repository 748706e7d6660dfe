// zelk_radar_*: events sent to the team radar.
// Its service is not part of this build: a row checks the arguments as the
// finished tool will, then names what is missing.

#include "mcp/tools/tools.hpp"

namespace zelk::mcp {

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kRadarEmitArgs[] = {
    {"kind", K::text},
    {"file", K::text},
    {"symbol", K::text},
    {"intent", K::text},
    {"impact", K::text},
    {"agent", K::text},
};

const ToolDef radar_emit{
    .name = "zelk_radar_emit",
    .run = tool_pending,
    .args = kRadarEmitArgs,
    .service = "the team radar",
    .entry = R"json({
  "description": "Announce in-flight work onto the Team Awareness radar so teammates and other agents are aware of it BEFORE you commit/push. Emit when you start on a symbol/file, declare an intent (the why), or report a projected impact. Events are Ed25519-signed with the repo-local identity so they can't be spoofed. Keep it meaningful, not chatty — one event per real unit of work (the radar dedups and ages events out, but a per-keystroke firehose defeats the point). Pass `agent` with your label so you're attributed as an agent, not the human.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "kind": {
        "type": "string",
        "description": "started | editing | intent | impact | zone | paused | abandoned | committed. Default: editing."
      },
      "file": {
        "type": "string",
        "description": "File being touched (repo-relative)."
      },
      "symbol": {
        "type": "string",
        "description": "AST symbol (function/class) being touched — the strongest collision signal."
      },
      "intent": {
        "type": "string",
        "description": "The WHY — a short human-readable reason."
      },
      "impact": {
        "type": "string",
        "description": "Projected blast-radius summary (e.g. '3 callers: checkout, subscriptions, refunds')."
      },
      "agent": {
        "type": "string",
        "description": "Your agent label (e.g. 'claude@cursor'). Omit to emit as the human git user."
      }
    }
  },
  "annotations": {
    "title": "Radar Emit",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
