// zelk_live_*: the live-sync client: impacts and function sync.
// Its service is not part of this build: a row checks the arguments as the
// finished tool will, then names what is missing.

#include "mcp/tools/tools.hpp"

namespace zelk::mcp {

namespace tool_rows {

using K = ArgCheck::Kind;

const ToolDef live_impacts{
    .name = "zelk_live_impacts",
    .run = tool_pending,
    .service = "the live-sync client",
    .failure = "Failed to fetch impacts: {}",
    .entry = R"json({
  "description": "Fetch unresolved cross-branch impact alerts from Zelk Cloud. Shows functions on other branches that were modified or deleted while your code depends on them. Call at session start and periodically during long sessions.",
  "inputSchema": {
    "type": "object",
    "properties": {}
  },
  "annotations": {
    "title": "Live Impacts",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

constexpr ArgCheck kLiveResolveArgs[] = {
    {"alert_id", K::text, "alert_id is required."},
};

const ToolDef live_resolve{
    .name = "zelk_live_resolve",
    .run = tool_pending,
    .args = kLiveResolveArgs,
    .service = "the live-sync client",
    .entry = R"json({
  "description": "Mark an impact alert as resolved after you have reviewed and fixed the dependency conflict. This dismisses the alert from future queries.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "alert_id": {
        "type": "string",
        "description": "The UUID of the impact alert to resolve."
      }
    },
    "required": [
      "alert_id"
    ]
  },
  "annotations": {
    "title": "Resolve Impact Alert",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "gate"
  }
})json"};

constexpr ArgCheck kLiveSyncPushArgs[] = {
    {"file_path", K::text, "Missing required parameter: file_path"},
};

const ToolDef live_sync_push{
    .name = "zelk_live_sync_push",
    .run = tool_pending,
    .args = kLiveSyncPushArgs,
    .service = "the live-sync client",
    .failure = "Push failed: {}",
    .entry = R"json({
  "description": "Push function bodies from a file to Zelk Cloud so teammates can pull them. Use after editing a file to share your changes at the function level — no need to wait for a commit or a push.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "file_path": {
        "type": "string",
        "description": "Path to the file whose functions to push."
      }
    },
    "required": [
      "file_path"
    ]
  },
  "annotations": {
    "title": "Push Function Sync",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": true,
    "zelkCapability": "gate"
  }
})json"};

constexpr ArgCheck kLiveSyncPullArgs[] = {
    {"dry_run", K::boolean},
};

const ToolDef live_sync_pull{
    .name = "zelk_live_sync_pull",
    .run = tool_pending,
    .args = kLiveSyncPullArgs,
    .service = "the live-sync client",
    .failure = "Pull failed: {}",
    .entry = R"json({
  "description": "Pull function-level changes from teammates and apply them to your local files. Shows what changed and applies updates at the AST level with automatic snapshots for safety.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "dry_run": {
        "type": "boolean",
        "description": "If true, show what would change without applying. Default: false."
      }
    }
  },
  "annotations": {
    "title": "Pull Function Sync",
    "readOnlyHint": false,
    "destructiveHint": true,
    "idempotentHint": false,
    "openWorldHint": true,
    "zelkCapability": "gate"
  }
})json"};

const ToolDef live_sync_status{
    .name = "zelk_live_sync_status",
    .run = tool_pending,
    .service = "the live-sync client",
    .failure = "Sync status failed: {}",
    .entry = R"json({
  "description": "Check function-level sync status: pending changes from teammates, total synced functions, and active pushers.",
  "inputSchema": {
    "type": "object",
    "properties": {}
  },
  "annotations": {
    "title": "Sync Status",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
