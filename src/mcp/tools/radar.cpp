// zelk_radar_emit and zelk_team_radar: announcing work on the team radar and
// reading it.

#include "awareness/radar/radar.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

// Puts work in progress on the team radar and reads the radar back. Both handlers tidy the
// optional arguments, so that a blank one counts as not given, then call the radar module with the
// call's context and return its answer as indented JSON text. The one error result made here is
// for an unknown kind.
Json tool_radar_emit(const ToolCall& call) {
  const std::string word = call.trimmed("kind").value_or("editing");
  auto kind = radar::parse_kind(word.empty() ? std::string("editing") : word);
  if (!kind) return error_result("unknown kind — use: started|editing|intent|impact|zone|paused|abandoned|committed");
  radar::EmitInput input;
  input.file = call.nonblank("file");
  input.symbol = call.nonblank("symbol");
  input.intent = call.nonblank("intent");
  input.impact = call.nonblank("impact");
  input.actor = call.trimmed("agent");
  if (input.actor && input.actor->empty()) input.actor.reset();
  input.kind = *kind;
  return text_result(json::dump_pretty(radar::emit_answer(radar::emit(call.context, std::move(input)))));
}

// Reads the radar, optionally narrowed by `focus` and `as`, with a limit on the entries.
Json tool_team_radar(const ToolCall& call) {
  // trimmed can return an empty string, which would otherwise pass as a real name. The argument is
  // taken by value, so resetting it touches only the copy.
  auto blank_is_none = [](std::optional<std::string> v) {
    if (v && v->empty()) v.reset();
    return v;
  };
  const auto focus = blank_is_none(call.trimmed("focus"));
  const auto as = blank_is_none(call.trimmed("as"));
  const auto limit = call.i64("limit");
  // The sign is tested before the cast, as -1 would turn into the largest size_t. So a missing
  // limit and -5 both give 20, while 0 is kept as 0; there is no upper bound here.
  const std::size_t n = limit && *limit >= 0 ? static_cast<std::size_t>(*limit) : 20;
  return text_result(json::dump_pretty(radar::radar(call.context, focus, n, as)));
}

namespace tool_rows {

using K = ArgCheck::Kind;

// Nothing is required: a call without arguments announces plain editing. The kind is checked only
// as text, and the handler decides which words are valid.
constexpr ArgCheck kRadarEmitArgs[] = {
    {"kind", K::text},
    {"file", K::text},
    {"symbol", K::text},
    {"intent", K::text},
    {"impact", K::text},
    {"agent", K::text},
};

// The kinds named in the schema are also listed in the handler's error text; a new kind has to be
// added to both, and parse_kind must know it.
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
