// zelk_handover_*: the cloud hand-over ledger, listed and pushed.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "helpers/redact_paths/redact_paths.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/cloud.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/json.hpp"
#include "zelk_redact/redact.hpp"

namespace zelk::mcp {

Json tool_handover_cloud_list(const ToolCall& call) {
  Query q;
  q.add("page", call.i64("page"));
  q.add("limit", call.i64("limit"));
  return exchange(call, "handover-cloud-list", "GET", "/api/v2/handovers" + q.text, std::nullopt, k20s);
}

Json tool_handover_cloud_push(const ToolCall& call) {
  Json body = Json::object();
  const repo::Context& rctx = call.context;
  std::optional<std::string> home;
  if (rctx.home) home = rctx.home->string();
  for (const char* key : {"session_id", "agent_name", "summary", "token_count"}) {
    const Json* v = call.value(key);
    if (!v) continue;
    // The summary leaves the machine scrubbed of credentials and with local
    // paths shortened.
    if (std::string_view(key) == "summary" && v->is_string()) {
      static const zelk_redact::Redactor redactor;
      body[key] = redact_paths::redact_local_paths(redactor.run(v->get<std::string>()), home);
    }
    else
      body[key] = *v;
  }
  return exchange(call, "handover-cloud-push", "POST", "/api/v2/handovers", body, k20s);
}

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kHandoverArgs[] = {
    {"agent", K::text},
};

const ToolDef handover{
    .name = "zelk_handover",
    .run = tool_pending,
    .args = kHandoverArgs,
    .service = "the hand-over context",
    .entry = R"json({
  "description": "Generate a dense, token-optimized XML context block containing the full semantic state of the codebase. Use this to hand off context to another AI agent (Claude, Gemini, Cursor) without losing architectural understanding. Far more compact than re-reading the underlying files; the exact reduction depends on repo size and is an estimate, not a measured guarantee.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "agent": {
        "type": "string",
        "description": "Target agent name (e.g., 'claude', 'gemini', 'cursor')."
      }
    },
    "required": [
      "agent"
    ]
  },
  "annotations": {
    "title": "Generate Handover Payload",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

constexpr ArgCheck kHandoverCloudListArgs[] = {
    {"page", K::i64},
    {"limit", K::i64},
};

const ToolDef handover_cloud_list{
    .name = "zelk_handover_cloud_list",
    .run = tool_handover_cloud_list,
    .args = kHandoverCloudListArgs,
    .entry = R"json({
  "description": "List handovers stored in the cloud handover ledger (cross-machine pickup). Returns paginated rows with (id, session_id, agent_name, summary, token_count, created_at), newest first. Use this when joining a session another agent left mid-stream — the local `zelk_handover` tool generates a payload, this lists what's already been pushed.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "page": {
        "type": "integer",
        "description": "1-based page number. Default 1."
      },
      "limit": {
        "type": "integer",
        "description": "Max rows per page. Default 50, capped at 200."
      }
    }
  },
  "annotations": {
    "title": "List Cloud Handovers",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

constexpr ArgCheck kHandoverCloudPushArgs[] = {
    {"session_id", K::text},
    {"agent_name", K::text},
    {"summary", K::text},
    {"token_count", K::i64},
};

const ToolDef handover_cloud_push{
    .name = "zelk_handover_cloud_push",
    .run = tool_handover_cloud_push,
    .args = kHandoverCloudPushArgs,
    .entry = R"json({
  "description": "Push a handover record to the cloud handover ledger so another agent (on another machine, in another conversation) can discover and resume the work. The local `zelk_handover` tool produces the payload; this tool persists a summary line so the receiving agent can find it.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "session_id": {
        "type": "string",
        "description": "Session identifier the receiving agent will resume against."
      },
      "agent_name": {
        "type": "string",
        "description": "Source agent name, e.g. 'claude', 'cursor', 'gemini'."
      },
      "summary": {
        "type": "string",
        "description": "One-paragraph human-readable summary of where the session was when the handover was generated."
      },
      "token_count": {
        "type": "integer",
        "description": "Optional: token count of the source session at handover time, for downstream sizing."
      }
    }
  },
  "annotations": {
    "title": "Push Cloud Handover",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
