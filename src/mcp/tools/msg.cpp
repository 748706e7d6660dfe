// zelk_msg_*: team messages through the live-sync client.
// Its service is not part of this build: a row checks the arguments as the
// finished tool will, then names what is missing.

#include "mcp/tools/tools.hpp"

namespace zelk::mcp {

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kMsgSendArgs[] = {
    {"message", K::text, "message is required."},
    {"to", K::text},
};

const ToolDef msg_send{
    .name = "zelk_msg_send",
    .run = tool_pending,
    .args = kMsgSendArgs,
    .service = "the live-sync client",
    .failure = "Failed to send message: {}",
    .entry = R"json({
  "description": "Send a message to your team or a specific developer working in the same repository. Messages are delivered in real-time via Zelk Cloud. Use this to coordinate with other developers or AI agents across branches.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "message": {
        "type": "string",
        "description": "The message to send to the team."
      },
      "to": {
        "type": "string",
        "description": "Optional: specific username to DM. If omitted, broadcasts to the whole repo team."
      }
    },
    "required": [
      "message"
    ]
  },
  "annotations": {
    "title": "Send Team Message",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": true,
    "zelkCapability": "gate"
  }
})json"};

constexpr ArgCheck kMsgListArgs[] = {
    {"limit", K::number},
};

const ToolDef msg_list{
    .name = "zelk_msg_list",
    .run = tool_pending,
    .args = kMsgListArgs,
    .service = "the live-sync client",
    .failure = "Failed to fetch messages: {}",
    .entry = R"json({
  "description": "Read recent team messages for this repository. Returns the latest messages from other developers and AI agents. Call this when you see an unread message notification.",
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
    "title": "List Team Messages",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
