// zelk_memory_*: the project memory's cloud copy, listed and pushed.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "mcp/server.hpp"
#include "mcp/tools/cloud.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

Json tool_memory_cloud_list(const ToolCall& call) {
  Query q;
  q.add("page", call.i64("page"));
  q.add("limit", call.i64("limit"));
  return exchange(call, "memory-cloud-list", "GET", "/api/v2/memory" + q.text, std::nullopt, k20s);
}

namespace {

// The free-text note body of a memory push: `body`, then the options it copies.
Json build_memory_push_body(const std::string& text, const ToolCall& call) {
  Json body = Json::object();
  body["body"] = text;
  for (const char* key : {"title", "kind", "repo_full_name", "entry_id", "section", "added_at", "added_by", "tags",
                          "sig", "sig_pubkey", "sig_key_id", "source_commit", "source_symbol", "source_symbol_hash",
                          "intent_id", "signer_key_id", "supersedes"})
    if (const Json* v = call.value(key)) body[key] = *v;
  for (const char* key : {"valid_from", "valid_to"})
    if (auto v = call.text(key)) body[key] = *v;
  return body;
}

}  // namespace

Json tool_memory_cloud_push(const ToolCall& call) {
  auto entry = call.nonblank("entry_id");
  auto text = call.nonblank("body");
  if (entry && text)
    return error_result(
        "pass either entry_id (to push a stored memory entry with its signature) or body (to push a free-text "
        "note), not both.");
  if (!entry && !text) return error_result("pass entry_id to push a stored memory entry, or body to push a free-text note.");
  // A stored entry is found in the project memory, which this build does not have.
  if (entry) return error_result("zelk_memory_cloud_push: the project memory is not built yet");
  return exchange(call, "memory-cloud-push", "POST", "/api/v2/memory", build_memory_push_body(trim_copy(*text), call),
                  k20s);
}

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kMemoryWriteArgs[] = {
    {"section", K::text, "section is required."},
    {"content", K::present, "content is required."},
    {"tags", K::text},
    {"stack", K::text},
    {"symbol", K::text},
};

const ToolDef memory_write{
    .name = "zelk_memory_write",
    .run = tool_pending,
    .args = kMemoryWriteArgs,
    .service = "the project memory",
    .entry = R"json({
  "description": "Write to the project's permanent memory. Use this to record architectural knowledge, decisions, conventions, gotchas, or context that future AI agents (or yourself in a future session) should know. This memory persists FOREVER across all sessions and all agents. Sections: 'identity' (set project purpose + stack), 'architecture' (add component), 'timeline' (record decision/milestone), 'convention', 'gotcha', 'context', 'active_work'.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "section": {
        "type": "string",
        "description": "Section to write to: 'identity', 'architecture', 'timeline', 'convention', 'gotcha', 'context', 'active_work'."
      },
      "content": {
        "type": "string",
        "description": "The memory content. For 'identity': project description. For 'architecture': JSON with name, kind, path, description, connects_to. For 'timeline': JSON with date, title, description, category. For others: plain text."
      },
      "tags": {
        "type": "string",
        "description": "Optional comma-separated tags for searchability."
      },
      "stack": {
        "type": "string",
        "description": "Optional: comma-separated tech stack (only for 'identity' section)."
      },
      "symbol": {
        "type": "string",
        "description": "Optional code anchor for entry sections (convention/gotcha/context/active_work): '<repo-relative-path>#<identifier>', e.g. 'src/auth.rs#verify_token'. The symbol's current text is fingerprinted; future reads flag this memory stale when that code changes or disappears. Pass it whenever the fact is ABOUT a specific function/class."
      }
    },
    "required": [
      "section",
      "content"
    ]
  },
  "annotations": {
    "title": "Write Memory",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": false,
    "zelkCapability": "gate"
  }
})json"};

constexpr ArgCheck kMemoryReadArgs[] = {
    {"query", K::text},
};

const ToolDef memory_read{
    .name = "zelk_memory_read",
    .run = tool_pending,
    .args = kMemoryReadArgs,
    .service = "the project memory",
    .entry = R"json({
  "description": "Read the project's permanent memory — architecture, decisions, conventions, gotchas, and context accumulated across all past sessions. Call this when starting work on an unfamiliar area, or when you need to understand why something was built a certain way. Use 'query' to search, or omit for the full project memory. Query results are RANKED (file anchor + BM25 + embeddings + recency, RRF-fused; a query that names a file puts the entries about that file first; each carries score + matched legs) and provenance-bound entries are verified against the live code at read time: 'stale': true with a 'stale_reason' means the symbol the memory was learned from has changed or been removed since — re-verify before trusting it.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "query": {
        "type": "string",
        "description": "Optional: search keyword to filter memories. If omitted, returns the full project memory."
      }
    }
  },
  "annotations": {
    "title": "Read Memory",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

constexpr ArgCheck kMemoryForgetArgs[] = {
    {"id", K::text, "id is required."},
};

const ToolDef memory_forget{
    .name = "zelk_memory_forget",
    .run = tool_pending,
    .args = kMemoryForgetArgs,
    .service = "the project memory",
    .entry = R"json({
  "description": "Remove a memory entry by its ID. Use when information is outdated or wrong.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "id": {
        "type": "string",
        "description": "The memory entry ID to remove (e.g., 'mem-a1b2c3d4')."
      }
    },
    "required": [
      "id"
    ]
  },
  "annotations": {
    "title": "Forget Memory Entry",
    "readOnlyHint": false,
    "destructiveHint": true,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "gate"
  }
})json"};

constexpr ArgCheck kMemoryCompactArgs[] = {
    {"section", K::text, "section is required."},
};

const ToolDef memory_compact{
    .name = "zelk_memory_compact",
    .run = tool_pending,
    .args = kMemoryCompactArgs,
    .service = "the project memory",
    .failure = "Compaction failed: {}",
    .entry = R"json({
  "description": "AI-powered memory compaction. Uses Gemini (free) or Claude to compress many entries in a section into fewer, denser ones. Call when zelk_status shows a compaction recommendation. No extra API key needed — uses existing Gemini CLI or Claude Code credentials.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "section": {
        "type": "string",
        "description": "Section to compact: 'convention', 'gotcha', or 'context'."
      }
    },
    "required": [
      "section"
    ]
  },
  "annotations": {
    "title": "Compact Memory",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": true,
    "zelkCapability": "gate"
  }
})json"};

constexpr ArgCheck kMemoryCloudListArgs[] = {
    {"page", K::i64},
    {"limit", K::i64},
};

const ToolDef memory_cloud_list{
    .name = "zelk_memory_cloud_list",
    .run = tool_memory_cloud_list,
    .args = kMemoryCloudListArgs,
    .entry = R"json({
  "description": "List entries in the cloud project_memory store (kind/title/body), org-scoped, newest first. The local zelk_memory_read and zelk_memory_write tools operate on a per-machine memory file; this surface is the org-wide durable counterpart for cross-machine sharing. Useful for joining a session and learning what the team has decided.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "page": {
        "type": "integer",
        "description": "1-based page number. Default 1."
      },
      "limit": {
        "type": "integer",
        "description": "Max rows per page. Default 100, capped at 500."
      }
    }
  },
  "annotations": {
    "title": "List Cloud Memory",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

constexpr ArgCheck kMemoryCloudPushArgs[] = {
    {"entry_id", K::text},
    {"body", K::text},
    {"title", K::text},
    {"kind", K::text},
    {"repo_full_name", K::text},
    {.arg = "section", .kind = K::present, .unlisted = true},
    {.arg = "added_at", .kind = K::present, .unlisted = true},
    {.arg = "added_by", .kind = K::present, .unlisted = true},
    {.arg = "tags", .kind = K::present, .unlisted = true},
    {.arg = "sig", .kind = K::present, .unlisted = true},
    {.arg = "sig_pubkey", .kind = K::present, .unlisted = true},
    {.arg = "sig_key_id", .kind = K::present, .unlisted = true},
    {.arg = "source_commit", .kind = K::present, .unlisted = true},
    {.arg = "source_symbol", .kind = K::present, .unlisted = true},
    {.arg = "source_symbol_hash", .kind = K::present, .unlisted = true},
    {.arg = "intent_id", .kind = K::present, .unlisted = true},
    {.arg = "signer_key_id", .kind = K::present, .unlisted = true},
    {.arg = "supersedes", .kind = K::present, .unlisted = true},
    {.arg = "valid_from", .kind = K::text, .unlisted = true},
    {.arg = "valid_to", .kind = K::text, .unlisted = true},
};

const ToolDef memory_cloud_push{
    .name = "zelk_memory_cloud_push",
    .run = tool_memory_cloud_push,
    .args = kMemoryCloudPushArgs,
    .entry = R"json({
  "description": "Share a memory entry org-wide. Prefer entry_id: it pushes an entry already in .zelk/memory.json together with its signature and provenance, so teammates can verify who wrote the fact and what it was learned from, and re-pushing the same id updates that entry instead of adding a near-duplicate. Use body only for a free-text note that has no local entry — it arrives unsigned. Repo scope is optional and resolves by github_full_name.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "entry_id": {
        "type": "string",
        "description": "Id of a local memory entry ('mem-...'), from zelk_memory_read or zelk_memory_write. Pushes it whole, signature included. Preferred."
      },
      "body": {
        "type": "string",
        "description": "Free-text memory body (Markdown), for a note with no local entry. Mutually exclusive with entry_id; arrives unsigned."
      },
      "title": {
        "type": "string",
        "description": "Optional short title for indexing."
      },
      "kind": {
        "type": "string",
        "description": "Optional kind tag, e.g. 'decision', 'convention', 'gotcha'. Defaults to 'project'."
      },
      "repo_full_name": {
        "type": "string",
        "description": "Optional GitHub full_name (org/name) to scope the entry to one repo."
      }
    }
  },
  "annotations": {
    "title": "Push Cloud Memory",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
