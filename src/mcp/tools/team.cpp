// zelk_team_radar: what others are doing here and where it meets one's own work.

#include "mcp/tools/tools.hpp"

namespace zelk::mcp {

// Declared in zelk::mcp itself, not in an unnamed namespace, so the name has external linkage and
// the row below can take its address. The signature has to match ToolFn exactly, or the assignment
// to run will not compile.
Json tool_team_radar(const ToolCall& call);

namespace tool_rows {

using K = ArgCheck::Kind;

// With no messages, all three arguments are optional and a bare call reaches the handler. The
// table carries types only, so the defaults the schema describes are not supplied here.
constexpr ArgCheck kTeamRadarArgs[] = {
    {"focus", K::text},
    {"as", K::text},
    {"limit", K::i64},
};

// The definition sits in tool_rows under the row's exact name, so it matches the extern
// declaration from table.hpp and is visible to other files.
const ToolDef team_radar{
    .name = "zelk_team_radar",
    .run = tool_team_radar,
    .args = kTeamRadarArgs,
    .entry = R"json({
  "description": "Team Awareness radar — realtime view of who (human or agent) is building what, why, and what it impacts, BEFORE anyone commits/pushes. Returns two things: `events` (the ambient feed, newest-first) and `conflicts` (the REASONED layer — only genuine/possible collisions between YOUR current work and other actors). Call this before you start editing or before a commit: if `conflicts` is non-empty, another human or agent is working where you are. Conflicts are computed against your git-dirty files + symbols you've announced via zelk_radar_emit; random edits to unrelated files never surface here, so a non-empty result is always worth acting on.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "focus": {
        "type": "string",
        "description": "Optional: narrow the ambient feed to events touching this file path fragment or symbol name."
      },
      "as": {
        "type": "string",
        "description": "Your own actor label (e.g. 'claude@cursor') so YOUR events are excluded from conflicts. Defaults to the git user."
      },
      "limit": {
        "type": "integer",
        "description": "Max feed events to return (default 20)."
      }
    }
  },
  "annotations": {
    "title": "Team Radar",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
