// zelk_radar_*: events sent to the team radar.
// Its service is not part of this build: the row checks the arguments as the
// finished tool will (an unknown kind is refused), then names what is missing.

#include <algorithm>
#include <array>

#include "mcp/tools/tools.hpp"

namespace zelk::mcp {

namespace {

// The kind as the radar reads it: trimmed, any case, with the short forms.
std::optional<std::string_view> radar_kind(std::string_view text) {
  std::string k = trim_copy(text);
  for (char& c : k)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kKinds{{
      {"started", "started"}, {"editing", "editing"}, {"intent", "intent"}, {"impact", "impact"},
      {"zone", "zone"}, {"paused", "paused"}, {"abandoned", "abandoned"}, {"committed", "committed"},
      {"start", "started"}, {"edit", "editing"}, {"claim", "zone"}, {"pause", "paused"},
      {"abandon", "abandoned"}, {"commit", "committed"}}};
  for (const auto& [word, kind] : kKinds)
    if (k == word) return kind;
  return std::nullopt;
}

}  // namespace

Json tool_radar_emit(const ToolCall& call) {
  const std::string kind = call.trimmed("kind").value_or("editing");
  if (!radar_kind(kind))
    return error_result("unknown kind — use: started|editing|intent|impact|zone|paused|abandoned|committed");
  return error_result("zelk_radar_emit: the team radar is not built yet");
}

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
    .run = tool_radar_emit,
    .args = kRadarEmitArgs,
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
