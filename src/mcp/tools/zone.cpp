// zelk_zone_*: zones claimed through the sentinel.
// Its service is not part of this build: a row checks the arguments as the
// finished tool will, then names what is missing.

#include "mcp/tools/tools.hpp"

namespace zelk::mcp {

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kZoneClaimArgs[] = {
    {"patterns", K::text, "patterns is required."},
    {"mode", K::text},
};

const ToolDef zone_claim{
    .name = "zelk_zone_claim",
    .run = tool_pending,
    .args = kZoneClaimArgs,
    .service = "the sentinel",
    .entry = R"json({
  "description": "Claim an exclusive zone (directory/file pattern) for this session. Other sessions touching files in this zone will get a warning (mode: warn) or be blocked (mode: block).",
  "inputSchema": {
    "type": "object",
    "properties": {
      "patterns": {
        "type": "string",
        "description": "Comma-separated file path patterns to claim (e.g., 'src/auth/,src/middleware/')."
      },
      "mode": {
        "type": "string",
        "description": "Zone mode: 'warn' (default) or 'block'."
      }
    },
    "required": [
      "patterns"
    ]
  },
  "annotations": {
    "title": "Claim Zone",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "gate"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
