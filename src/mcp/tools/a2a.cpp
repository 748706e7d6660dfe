// zelk_a2a_*: agent-to-agent tasks on the cloud service.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "mcp/server.hpp"
#include "mcp/tools/cloud.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

namespace {

// The task id cut down to letters, digits, "-" and "_": the only part of the
// path that comes from the agent, so it can never reach another endpoint.
std::string safe_id(std::string_view id) {
  // The ranges are spelled out because std::isalnum would depend on the C locale. Other characters
  // are dropped, not encoded: "../a?b=1" becomes "ab1", and the request goes on with that id. A
  // text made only of other characters gives an empty string, which a2a_by_id has to refuse.
  std::string out;
  for (char c : id)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') out += c;
  return out;
}

// The common route of get and patch: it settles the id, then hands over to exchange, which sends
// the request and turns the answer into a tool result. The id is dereferenced without a test, so
// every tool that comes through here needs a nonblank "id" row in its argument table.
Json a2a_by_id(const ToolCall& call, std::string_view label, std::string_view method, const std::optional<Json>& body) {
  auto id = call.nonblank("id");
  // exchange tests the token again; testing it here first decides which error wins. Without a
  // token the caller is told to log in even when the id is unusable as well.
  if (!cloud_target(call.context).token) return error_result(std::string(kNoToken));
  const std::string safe = safe_id(*id);
  // An empty id would leave the path ending in "/tasks/", which names no task.
  if (safe.empty()) return error_result("id contains no url-safe characters");
  return exchange(call, label, method, "/api/v2/a2a/tasks/" + safe, body, k20s);
}

}  // namespace

// No body is passed, so cloud_send adds neither a Content-Type header nor content.
Json tool_a2a_task_get(const ToolCall& call) { return a2a_by_id(call, "a2a-task-get", "GET", std::nullopt); }

Json tool_a2a_task_patch(const ToolCall& call) {
  Json body = Json::object();
  // Only these three keys are copied. The id travels in the path and not in the body, and a key
  // that is absent stays absent instead of being sent as null. With none of them given, the
  // request still goes out with "{}".
  for (const char* key : {"status", "result", "error_message"})
    if (const Json* v = call.value(key)) body[key] = *v;
  return a2a_by_id(call, "a2a-task-patch", "PATCH", body);
}

Json tool_a2a_task_list(const ToolCall& call) {
  // The order of the add calls is the order in the URL: status "working" with limit 5 gives
  // "?status=working&limit=5". With no filter the text stays empty and the path is sent bare.
  // There is no token test here because exchange makes it.
  Query q;
  q.add("status", call.nonblank("status"));
  q.add("repo", call.nonblank("repo"));
  q.add("limit", call.i64("limit"));
  return exchange(call, "a2a-task-list", "GET", "/api/v2/a2a/tasks" + q.text, std::nullopt, k20s);
}

// Does not use exchange because it treats an unparsable answer differently: exchange reports the
// parser's message, while this shows the body itself. The token test, the time-out and the status
// check therefore have to be repeated here and kept in step with exchange.
Json tool_a2a_task_create(const ToolCall& call) {
  CloudTarget target = cloud_target(call.context);
  if (!target.token) return error_result(std::string(kNoToken));
  // A copy, since a default may be added below and the call is const.
  Json body = call.args;
  if (body.is_object()) {
    const bool kind = call.nonblank("task_kind").has_value();
    const Json* criteria = call.value("acceptance_criteria");
    // An empty array counts as not given, just like a value that is not an array.
    const bool given = criteria && criteria->is_array() && !criteria->empty();
    // A call with just agent_kind and input gains "task_kind": "subtask", the level that needs no
    // criteria. With criteria ["builds"] and no kind nothing is added, since the caller may mean a
    // higher level, and the service receives the body without one.
    if (!kind && !given) body["task_kind"] = "subtask";
  }
  // Has to be set before cloud_send, which sends through the client held in target.
  target.client.timeout = k20s;
  auto res = cloud_send(call, target, "POST", "/api/v2/a2a/tasks", body);
  if (!res) return error_result(fmt::format("a2a-task-create request failed: {}", res.error().message));
  auto parsed = json::parse(res->body);
  // Parsing comes before the status test so that a JSON error body can be quoted in the message.
  // An answer that is not JSON is an error even with a 2xx status, and the placeholder keeps the
  // message from ending after the colon.
  if (!parsed) {
    std::string text = trim_copy(res->body);
    return error_result(fmt::format("a2a-task-create HTTP {}: {}", status_text(res->status),
                                    text.empty() ? "(empty response body)" : text));
  }
  if (res->status < 200 || res->status > 299)
    return error_result(fmt::format("a2a-task-create HTTP {}: {}", status_text(res->status), json::dump(*parsed)));
  return text_result(json::dump_pretty(*parsed));
}

namespace tool_rows {

using K = ArgCheck::Kind;

// The keys and types are stated twice, here and in the inputSchema text of the entry. The compiler
// cannot compare the two, so change them together.
constexpr ArgCheck kA2aTaskCreateArgs[] = {
    {"agent_kind", K::text},
    {"input", K::text},
    {"repo", K::text},
    {"context_id", K::text},
    {"task_kind", K::text},
    {"acceptance_criteria", K::array},
    {"metadata", K::object},
};

// The tool's name stands only in .name; the entry has no such key. The entry is a raw string, so a
// slip in its JSON does not stop the build. The designated initializers must follow the order in
// which ToolDef declares its fields.
const ToolDef a2a_task_create{
    .name = "zelk_a2a_task_create",
    .run = tool_a2a_task_create,
    .args = kA2aTaskCreateArgs,
    .entry = R"json({
  "description": "Create a long-running A2A v1.2 task in this org. Returns the task in 'submitted' state with a stable id the caller can poll via zelk_a2a_task_get. Status follows A2A v1.2 §4: submitted | working | input-required | completed | failed | canceled | rejected | auth-required. Terminal states (completed/failed/canceled/rejected) are sticky. Use this for fire-and-poll work (cross-repo refactor, multi-step review) where message/send (one-shot) is not enough.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "agent_kind": {
        "type": "string",
        "description": "A2A actor kind, e.g. 'a2a:claude', 'a2a:cursor'. Mirrors sentinel_messages.from_agent_kind."
      },
      "input": {
        "type": "string",
        "description": "Task description / payload the worker will act on."
      },
      "repo": {
        "type": "string",
        "description": "Optional repo full-name (org/name) to scope the task."
      },
      "context_id": {
        "type": "string",
        "description": "Optional A2A context grouping (free-form)."
      },
      "task_kind": {
        "type": "string",
        "enum": [
          "plan",
          "wave",
          "task",
          "subtask"
        ],
        "description": "Bucket-K hierarchy level. Defaults to 'subtask' (a leaf that needs no acceptance criteria) when omitted. plan/wave/task REQUIRE a non-empty acceptance_criteria."
      },
      "acceptance_criteria": {
        "type": "array",
        "items": {
          "type": "string"
        },
        "description": "Concrete, checkable done-conditions. Required (non-empty) when task_kind is plan, wave, or task; optional for subtask."
      },
      "metadata": {
        "type": "object",
        "description": "Optional client-supplied metadata bag."
      }
    },
    "required": [
      "agent_kind",
      "input"
    ]
  },
  "annotations": {
    "title": "Create A2A Task",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

// This row is what a2a_by_id relies on when it dereferences the id, so it must not be loosened to
// plain text.
constexpr ArgCheck kA2aTaskGetArgs[] = {
    {"id", K::nonblank, "id is required."},
};

const ToolDef a2a_task_get{
    .name = "zelk_a2a_task_get",
    .run = tool_a2a_task_get,
    .args = kA2aTaskGetArgs,
    .entry = R"json({
  "description": "Read one A2A v1.2 task by id (org-scoped — wrong-org JWT returns 404). Returns the full Task object: agent_kind, input_text, input_metadata, status, result (once completed), error_message (on failed/rejected), created_at, updated_at.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "id": {
        "type": "string",
        "description": "Task UUID returned by zelk_a2a_task_create."
      }
    },
    "required": [
      "id"
    ]
  },
  "annotations": {
    "title": "Get A2A Task",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

// The names must match the ones tool_a2a_task_list reads, and limit is an integer kind because it
// is read through i64.
constexpr ArgCheck kA2aTaskListArgs[] = {
    {"status", K::text},
    {"repo", K::text},
    {"limit", K::i64},
};

// Marked read-only because the handler only sends a GET; the create and patch rows, which send
// POST and PATCH, are not.
const ToolDef a2a_task_list{
    .name = "zelk_a2a_task_list",
    .run = tool_a2a_task_list,
    .args = kA2aTaskListArgs,
    .entry = R"json({
  "description": "List A2A v1.2 tasks in this org, newest first. Filter by status (submitted | working | input-required | completed | failed | canceled | rejected | auth-required) or by repo full-name. Use this to discover tasks the worker should pick up next ('what's submitted to a2a:claude that I can work on?').",
  "inputSchema": {
    "type": "object",
    "properties": {
      "status": {
        "type": "string",
        "description": "Optional A2A v1.2 status filter (lowercase canonical form)."
      },
      "repo": {
        "type": "string",
        "description": "Optional repo full-name (org/name)."
      },
      "limit": {
        "type": "integer",
        "description": "Max tasks to return. Default 50, server-side cap applies."
      }
    }
  },
  "annotations": {
    "title": "List A2A Tasks",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

// Apart from the id, these are the keys that the loop in tool_a2a_task_patch copies. A new field
// has to be added in both places and in the schema, or it never reaches the service.
constexpr ArgCheck kA2aTaskPatchArgs[] = {
    {"id", K::nonblank, "id is required."},
    {"status", K::text},
    {"result", K::object},
    {"error_message", K::text},
};

const ToolDef a2a_task_patch{
    .name = "zelk_a2a_task_patch",
    .run = tool_a2a_task_patch,
    .args = kA2aTaskPatchArgs,
    .entry = R"json({
  "description": "Update an A2A v1.2 task's status, result, or error_message. Standard transitions: submitted→working→completed (with result) or submitted→working→failed (with error_message). Terminal states (completed/failed/canceled/rejected) are sticky — once set the cloud rejects further patches with HTTP 409. Use this from a worker agent after picking a task off the list to mark it 'working' and eventually 'completed' with the output payload.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "id": {
        "type": "string",
        "description": "Task UUID returned by zelk_a2a_task_create or zelk_a2a_task_list."
      },
      "status": {
        "type": "string",
        "description": "New A2A v1.2 status (lowercase canonical form). Optional if you're only attaching a result."
      },
      "result": {
        "type": "object",
        "description": "Optional output payload to attach (typically set when transitioning to 'completed')."
      },
      "error_message": {
        "type": "string",
        "description": "Optional human-readable error (typically set when transitioning to 'failed' or 'rejected')."
      }
    },
    "required": [
      "id"
    ]
  },
  "annotations": {
    "title": "Patch A2A Task",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
