// zelk_sentinel_*: the sentinel: sessions, claims and messages between agents.
// Its service is not part of this build: a row checks the arguments as the
// finished tool will, then names what is missing.

#include "mcp/tools/tools.hpp"

namespace zelk::mcp {

namespace tool_rows {

using K = ArgCheck::Kind;

const ToolDef sentinel_status{
    .name = "zelk_sentinel_status",
    .run = tool_pending,
    .service = "the sentinel",
    .entry = R"json({
  "description": "Check local multi-agent collision status. Shows which functions are claimed by which sessions, active collisions, and zone ownership. Use to see if another AI agent is working on the same code.",
  "inputSchema": {
    "type": "object",
    "properties": {}
  },
  "annotations": {
    "title": "Sentinel Status",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

constexpr ArgCheck kSentinelReleaseArgs[] = {
    {"file_path", K::text},
};

const ToolDef sentinel_release{
    .name = "zelk_sentinel_release",
    .run = tool_pending,
    .args = kSentinelReleaseArgs,
    .service = "the sentinel",
    .entry = R"json({
  "description": "Manually release function claims for this session. Optionally release only claims for a specific file.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "file_path": {
        "type": "string",
        "description": "Optional: release claims only for this file. If omitted, releases all claims."
      }
    }
  },
  "annotations": {
    "title": "Release Sentinel Claims",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

constexpr ArgCheck kSentinelSendArgs[] = {
    {"message", K::text, "message is required."},
    {"to", K::text},
};

const ToolDef sentinel_send{
    .name = "zelk_sentinel_send",
    .run = tool_pending,
    .args = kSentinelSendArgs,
    .service = "the sentinel",
    .entry = R"json({
  "description": "Send a message to another agent session working in this repo. Use to coordinate, ask questions, delegate work, or share findings. Messages are delivered locally via file-based mailbox — works between ANY agents (Claude, Copilot, Gemini, Cursor, etc.).",
  "inputSchema": {
    "type": "object",
    "properties": {
      "message": {
        "type": "string",
        "description": "The message to send."
      },
      "to": {
        "type": "string",
        "description": "Optional: target session_id for a direct message. If omitted, broadcasts to ALL active agent sessions."
      }
    },
    "required": [
      "message"
    ]
  },
  "annotations": {
    "title": "Send Sentinel Message",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

constexpr ArgCheck kSentinelInboxArgs[] = {
    {"limit", K::number},
};

const ToolDef sentinel_inbox{
    .name = "zelk_sentinel_inbox",
    .run = tool_pending,
    .args = kSentinelInboxArgs,
    .service = "the sentinel",
    .entry = R"json({
  "description": "Read messages from other agent sessions. Shows unread messages first, then recent history. Messages are automatically marked as read.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "limit": {
        "type": "number",
        "description": "Max messages to return (default: 20)."
      }
    }
  },
  "annotations": {
    "title": "Sentinel Inbox",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

const ToolDef sentinel_agents{
    .name = "zelk_sentinel_agents",
    .run = tool_pending,
    .service = "the sentinel",
    .entry = R"json({
  "description": "IMPORTANT: You MUST call this tool whenever the user asks about other agents, other Claude sessions, or who else is working on this repo. Lists all active AI agent sessions (Claude, Copilot, Gemini, Cursor, etc.) with their PID, files being worked on, and session ID for messaging. Never guess — always check.",
  "inputSchema": {
    "type": "object",
    "properties": {}
  },
  "annotations": {
    "title": "List Active Agents",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
