// zelk_msg_*: team messages through the live-sync client. The answers are
// the service's replies as TOON text; reading the list clears the unread
// marker the live worker leaves, so the notices stop announcing them.

#include <fmt/format.h>

#include "cloud/live_sync/live_sync.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/fs.hpp"
#include "zelk_toon/toon.hpp"

namespace zelk::mcp {

Json tool_msg_send(const ToolCall& call) {
  auto message = call.text("message");
  auto sent = live_sync::send_team_message(call.context, *message, call.text("to"), call.server.cancel_flag());
  if (!sent) return error_result(fmt::format("Failed to send message: {}", sent.error().message));
  return text_result(zelk_toon::encode(*sent));
}

Json tool_msg_list(const ToolCall& call) {
  const std::uint64_t limit = call.u64("limit").value_or(20);
  auto messages = live_sync::fetch_team_messages(call.context, limit, call.server.cancel_flag());
  if (!messages) return error_result(fmt::format("Failed to fetch messages: {}", messages.error().message));
  // The marker sits under the directory the server runs in; a link there is
  // removed itself, never what it names. A marker that cannot go is left for
  // the worker to rewrite.
  if (auto removed = fs::remove_file(repo::Layout(call.context.cwd).live() / "unread_messages"); !removed) {
  }
  return text_result(zelk_toon::encode(*messages));
}

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kMsgSendArgs[] = {
    {"message", K::text, "message is required."},
    {"to", K::text},
};

const ToolDef msg_send{
    .name = "zelk_msg_send",
    .run = tool_msg_send,
    .args = kMsgSendArgs,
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
    .run = tool_msg_list,
    .args = kMsgListArgs,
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
