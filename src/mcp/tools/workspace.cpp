// zelk_workspace_*: the public workspace API of the cloud service: workspaces
// created, prompted, read, listed, put to sleep and archived, the models and
// the credential.

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>
#include <variant>

#include "mcp/server.hpp"
#include "mcp/tools/cloud.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

namespace {

struct WorkspaceClient {
  std::string origin;
  std::string key;
  std::string source;  // where the key came from
  cloud_endpoint::CloudClient http;
};

// An API error's text, or the answer.
using WsResult = std::variant<Json, std::string>;

std::string body_text(const std::string& body) {
  if (auto parsed = json::parse(body); parsed && parsed->is_object())
    if (auto e = parsed->find("error"); e != parsed->end() && e->is_string()) return e->get<std::string>();
  return trim_copy(body);
}

std::variant<WorkspaceClient, std::string> workspace_client(const repo::Context& rctx) {
  const config::ZelkConfig cfg = load_config(rctx);
  WorkspaceClient c;
  c.origin = cloud_endpoint::origin_or_public(rctx, cfg.cloud_url);
  if (auto key = cloud_endpoint::from_env(rctx, "ZELK_API_KEY")) {
    c.key = *key;
    c.source = "ZELK_API_KEY";
  } else if (auto token = cloud_endpoint::from_env(rctx, "ZELK_CLOUD_TOKEN")) {
    c.key = *token;
    c.source = "ZELK_CLOUD_TOKEN";
  } else if (auto stored = cloud_endpoint::token(rctx, cfg.cloud_api_token)) {
    // cloud_endpoint::token gives the stored token only while no address
    // comes from the environment.
    c.key = *stored;
    c.source = "signed-in token (zelk connect)";
  } else {
    return std::string("no credentials — set ZELK_API_KEY to an Zelk API key, or run `zelk connect`");
  }
  c.http = cloud_endpoint::cloud_http_client(cfg, rctx.home);
  c.http.timeout = std::chrono::seconds(30);
  return c;
}

WsResult ws_send(const ToolCall& call, const WorkspaceClient& c, std::string_view method, const std::string& path,
                 const std::optional<Json>& body = std::nullopt) {
  http::Request req;
  req.method = std::string(method);
  req.url = c.origin + "/api/v2/public" + path;
  req.headers.push_back({"Authorization", "Bearer " + c.key, true});
  req.headers.push_back({"Accept", "application/json", false});
  if (body) {
    req.headers.push_back({"Content-Type", "application/json", false});
    req.body = json::dump(*body);
  }
  req.cancel = call.server.cancel_flag();
  auto res = c.http.send(std::move(req));
  if (!res) return "network: " + res.error().message;
  const long s = res->status;
  if (s >= 200 && s <= 299) {
    if (trim_copy(res->body).empty()) return Json(nullptr);
    auto parsed = json::parse(res->body);
    if (!parsed) return "unexpected response: " + parsed.error().message;
    return std::move(*parsed);
  }
  const std::string text = body_text(res->body);
  if (s == 401 || s == 403)
    return text.empty() ? fmt::format("HTTP {}: the server refused this key", s) : fmt::format("HTTP {}: {}", s, text);
  if (s == 404) return text.empty() ? std::string("not found") : text;
  return text.empty() ? fmt::format("HTTP {}", s) : fmt::format("HTTP {}: {}", s, text);
}

Json ws_reply(WsResult r) {
  if (auto* e = std::get_if<std::string>(&r)) return error_result(std::move(*e));
  return text_result(json::dump_pretty(std::get<Json>(r)));
}

// Runs `op` with a client, or answers the client's error.
template <class Op>
Json with_client(const ToolCall& call, Op op) {
  auto client = workspace_client(call.context);
  if (auto* e = std::get_if<std::string>(&client)) return error_result(std::move(*e));
  return op(std::get<WorkspaceClient>(client));
}

std::optional<std::string> latest_cursor(const Json& v) {
  if (!v.is_array()) return std::nullopt;
  std::optional<std::string> best;
  for (const Json& e : v) {
    if (!e.is_object()) continue;
    auto c = e.find("created_at");
    if (c == e.end() || !c->is_string()) continue;
    if (!best || c->get<std::string>() >= *best) best = c->get<std::string>();
  }
  return best;
}

std::string messages_path(const std::string& id, const std::optional<std::string>& since,
                          const std::optional<std::uint32_t>& limit) {
  std::string path = "/workspaces/" + url_encode(id) + "/messages";
  std::vector<std::string> params;
  if (since && !trim_copy(*since).empty()) params.push_back("since=" + url_encode(trim_copy(*since)));
  if (limit) params.push_back(fmt::format("limit={}", *limit));
  for (std::size_t i = 0; i < params.size(); ++i) path += (i ? "&" : "?") + params[i];
  return path;
}

}  // namespace

Json tool_workspace_create(const ToolCall& call) {
  auto repo = call.nonblank("repo");
  auto intent = call.nonblank("intent");
  return with_client(call, [&](const WorkspaceClient& c) {
    Json body = Json::object();
    auto put = [&](const char* key, const std::optional<std::string>& v) {
      if (v && !trim_copy(*v).empty()) body[key] = trim_copy(*v);
    };
    put("repo", repo);
    put("branch", call.text("branch"));
    put("objective", call.text("title"));
    put("intent", intent);
    put("intent_type", call.text("intent_type"));
    put("agent", call.text("agent"));
    put("prompt", call.text("prompt"));
    put("model", call.text("model"));
    return ws_reply(ws_send(call, c, "POST", "/workspaces", body));
  });
}

Json tool_workspace_prompt(const ToolCall& call) {
  auto id = call.nonblank("id");
  auto message = call.nonblank("message");
  return with_client(call, [&](const WorkspaceClient& c) {
    Json body = Json::object();
    body["text"] = *message;
    if (auto model = call.text("model"); model && !trim_copy(*model).empty()) body["model"] = trim_copy(*model);
    return ws_reply(ws_send(call, c, "POST", "/workspaces/" + url_encode(*id) + "/prompt", body));
  });
}

Json tool_workspace_messages(const ToolCall& call) {
  auto id = call.nonblank("id");
  const std::optional<std::string> since = call.text("since");
  std::optional<std::uint32_t> limit;
  if (auto l = call.i64("limit")) limit = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*l));
  std::int64_t wait = std::min<std::int64_t>(call.i64("wait").value_or(0), 300);
  return with_client(call, [&](const WorkspaceClient& c) -> Json {
    if (wait <= 0) return ws_reply(ws_send(call, c, "GET", messages_path(*id, since, limit)));
    const auto start = std::chrono::steady_clock::now();
    const auto limit_time = std::chrono::seconds(wait);
    std::optional<std::string> cursor = since;
    Json gathered = Json::array();
    bool replied = false;
    for (;;) {
      WsResult r = ws_send(call, c, "GET", messages_path(*id, cursor, limit));
      if (auto* e = std::get_if<std::string>(&r)) return error_result(std::move(*e));
      const Json& answer = std::get<Json>(r);
      if (answer.is_array()) {
        for (const Json& m : answer) {
          gathered.push_back(m);
          if (m.is_object())
            if (auto role = m.find("role"); role != m.end() && role->is_string() && role->get<std::string>() != "user")
              replied = true;
        }
        if (auto next = latest_cursor(answer)) cursor = next;
      }
      if (replied) break;
      const auto elapsed = std::chrono::steady_clock::now() - start;
      if (elapsed >= limit_time) break;
      // Sleep the shorter of 2 s and the time left, waking early on cancel.
      const auto until = std::chrono::steady_clock::now() +
                         std::min<std::chrono::steady_clock::duration>(std::chrono::seconds(2), limit_time - elapsed);
      while (std::chrono::steady_clock::now() < until) {
        if (call.server.cancelled()) return error_result("network: cancelled");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    Json out = Json::object();
    out["replied"] = replied;
    out["messages"] = std::move(gathered);
    return text_result(json::dump_pretty(out));
  });
}

Json tool_workspace_list(const ToolCall& call) {
  return with_client(call, [&](const WorkspaceClient& c) {
    std::string path = "/workspaces";
    if (auto status = call.text("status"); status && !trim_copy(*status).empty())
      path += "?status=" + url_encode(*status);
    return ws_reply(ws_send(call, c, "GET", path));
  });
}

namespace {

Json ws_by_id(const ToolCall& call, std::string_view method, std::string_view suffix) {
  auto id = call.nonblank("id");
  return with_client(call, [&](const WorkspaceClient& c) {
    return ws_reply(ws_send(call, c, method, "/workspaces/" + url_encode(*id) + std::string(suffix)));
  });
}

}  // namespace

Json tool_workspace_get(const ToolCall& call) { return ws_by_id(call, "GET", ""); }
Json tool_workspace_sleep(const ToolCall& call) { return ws_by_id(call, "POST", "/sleep"); }
Json tool_workspace_archive(const ToolCall& call) { return ws_by_id(call, "POST", "/archive"); }

Json tool_workspace_models(const ToolCall& call) {
  return with_client(call, [&](const WorkspaceClient& c) { return ws_reply(ws_send(call, c, "GET", "/models")); });
}

Json tool_workspace_whoami(const ToolCall& call) {
  return with_client(call, [&](const WorkspaceClient& c) {
    WsResult r = ws_send(call, c, "GET", "/whoami");
    if (auto* j = std::get_if<Json>(&r); j && j->is_object()) {
      (*j)["token_source"] = c.source;
      (*j)["origin"] = c.origin;
    }
    return ws_reply(std::move(r));
  });
}

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kWorkspaceCreateArgs[] = {
    {"repo", K::nonblank, "HTTP 0: `repo` is required"},
    {"intent", K::nonblank, "HTTP 0: `intent` is required"},
    {"intent_type", K::text},
    {"title", K::text},
    {"branch", K::text},
    {"prompt", K::text},
    {"model", K::text},
    {"agent", K::text},
};

const ToolDef workspace_create{
    .name = "zelk_workspace_create",
    .run = tool_workspace_create,
    .args = kWorkspaceCreateArgs,
    .entry = R"json({
  "description": "Start a second Zelk cloud workspace to work on a sub-task in parallel (e.g. hand the mobile half of a feature to another agent while you keep the server half). Returns its `id`; use it with zelk_workspace_prompt / zelk_workspace_messages. ALWAYS pass `intent` — the board records why this workspace exists and who asked, which is how a reviewer later tells a deliberate fan-out from a stray one. Pass `prompt` to enqueue the first message in the same call. Needs ZELK_API_KEY or a signed-in `zelk connect` token.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "repo": {
        "type": "string",
        "description": "`owner/name` or the repo id the workspace attaches to."
      },
      "intent": {
        "type": "string",
        "description": "WHY this workspace exists, one sentence. Recorded on the workspace and as its first board note."
      },
      "intent_type": {
        "type": "string",
        "description": "One of FeatureAdd, BugFix, Refactor, Revert, Performance, Docs, Deps."
      },
      "title": {
        "type": "string",
        "description": "Short title (the workspace's objective)."
      },
      "branch": {
        "type": "string",
        "description": "Base branch to start from."
      },
      "prompt": {
        "type": "string",
        "description": "First message to send right away."
      },
      "model": {
        "type": "string",
        "description": "Model id the runner should use — see zelk_workspace_models."
      },
      "agent": {
        "type": "string",
        "description": "Your agent label (e.g. 'claude@cursor') so the intent is attributed to you."
      }
    },
    "required": [
      "repo",
      "intent"
    ]
  },
  "annotations": {
    "title": "Create Cloud Workspace",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

constexpr ArgCheck kWorkspacePromptArgs[] = {
    {"id", K::nonblank, "HTTP 0: `id` is required"},
    {"message", K::nonblank, "HTTP 0: `message` is required"},
    {"model", K::text},
};

const ToolDef workspace_prompt{
    .name = "zelk_workspace_prompt",
    .run = tool_workspace_prompt,
    .args = kWorkspacePromptArgs,
    .entry = R"json({
  "description": "Send a message to a cloud workspace you created (or one a teammate shared). Use it to hand a sub-task its instructions, answer a question the other agent asked, or steer it. A sleeping workspace wakes; an archived one refuses. Follow with zelk_workspace_messages (pass `wait`) to read the reply.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "id": {
        "type": "string",
        "description": "Workspace id from zelk_workspace_create / zelk_workspace_list."
      },
      "message": {
        "type": "string",
        "description": "What to send."
      },
      "model": {
        "type": "string",
        "description": "Model override for this one turn."
      }
    },
    "required": [
      "id",
      "message"
    ]
  },
  "annotations": {
    "title": "Prompt Cloud Workspace",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

constexpr ArgCheck kWorkspaceMessagesArgs[] = {
    {"id", K::nonblank, "HTTP 0: `id` is required"},
    {"since", K::text},
    {"wait", K::i64},
    {"limit", K::i64},
};

const ToolDef workspace_messages{
    .name = "zelk_workspace_messages",
    .run = tool_workspace_messages,
    .args = kWorkspaceMessagesArgs,
    .entry = R"json({
  "description": "Read a cloud workspace's message log (prompts and the other agent's replies), oldest first. Pass `since` (the `created_at` of the last turn you saw) to read only what is new, and `wait` (seconds, max 300) to block until a reply lands — that is how you monitor a workspace you delegated to without polling in a loop yourself.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "id": {
        "type": "string",
        "description": "Workspace id."
      },
      "since": {
        "type": "string",
        "description": "RFC3339 cursor: only turns newer than this."
      },
      "wait": {
        "type": "integer",
        "description": "Seconds to wait for a non-user reply before returning what arrived (0 = return immediately)."
      },
      "limit": {
        "type": "integer",
        "description": "Page size (default 200, max 500)."
      }
    },
    "required": [
      "id"
    ]
  },
  "annotations": {
    "title": "Read Cloud Workspace Messages",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

constexpr ArgCheck kWorkspaceListArgs[] = {
    {"status", K::text},
};

const ToolDef workspace_list{
    .name = "zelk_workspace_list",
    .run = tool_workspace_list,
    .args = kWorkspaceListArgs,
    .entry = R"json({
  "description": "List the cloud workspaces this key can see, newest activity first, each with its status and the intent it was created with. Call it to find a workspace another agent started for you, or to check what is still running before you create another one.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "status": {
        "type": "string",
        "description": "Keep only this status: running, sleeping, archived, ended."
      }
    }
  },
  "annotations": {
    "title": "List Cloud Workspaces",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

constexpr ArgCheck kWorkspaceGetArgs[] = {
    {"id", K::nonblank, "HTTP 0: `id` is required"},
};

const ToolDef workspace_get{
    .name = "zelk_workspace_get",
    .run = tool_workspace_get,
    .args = kWorkspaceGetArgs,
    .entry = R"json({
  "description": "One cloud workspace: status, title, branch, model, and the intent + agent that created it. Use it to check whether a delegated workspace is still running or has been slept/archived.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "id": {
        "type": "string",
        "description": "Workspace id."
      }
    },
    "required": [
      "id"
    ]
  },
  "annotations": {
    "title": "Get Cloud Workspace",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

constexpr ArgCheck kWorkspaceSleepArgs[] = {
    {"id", K::nonblank, "HTTP 0: `id` is required"},
};

const ToolDef workspace_sleep{
    .name = "zelk_workspace_sleep",
    .run = tool_workspace_sleep,
    .args = kWorkspaceSleepArgs,
    .entry = R"json({
  "description": "Park a cloud workspace you are done with for now — it stops counting as live work on the board and is never auto-ended, and the next zelk_workspace_prompt wakes it. Use it instead of archive when you expect to come back.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "id": {
        "type": "string",
        "description": "Workspace id."
      }
    },
    "required": [
      "id"
    ]
  },
  "annotations": {
    "title": "Sleep Cloud Workspace",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

constexpr ArgCheck kWorkspaceArchiveArgs[] = {
    {"id", K::nonblank, "HTTP 0: `id` is required"},
};

const ToolDef workspace_archive{
    .name = "zelk_workspace_archive",
    .run = tool_workspace_archive,
    .args = kWorkspaceArchiveArgs,
    .entry = R"json({
  "description": "Close a cloud workspace for good once its sub-task is merged or abandoned. The log stays readable; prompts are refused from then on. Not reversible — sleep it if in doubt.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "id": {
        "type": "string",
        "description": "Workspace id."
      }
    },
    "required": [
      "id"
    ]
  },
  "annotations": {
    "title": "Archive Cloud Workspace",
    "readOnlyHint": false,
    "destructiveHint": true,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

const ToolDef workspace_models{
    .name = "zelk_workspace_models",
    .run = tool_workspace_models,
    .entry = R"json({
  "description": "The model ids the Zelk cloud can route a workspace to, with whether this org has a key for each provider. Call it before passing `model` to zelk_workspace_create so you name one that will actually run.",
  "inputSchema": {
    "type": "object",
    "properties": {}
  },
  "annotations": {
    "title": "List Routable Models",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

const ToolDef workspace_whoami{
    .name = "zelk_workspace_whoami",
    .run = tool_workspace_whoami,
    .entry = R"json({
  "description": "Who the current cloud credential is: the user it acts as, the org it is scoped to, and the key's scopes. Call it once at the start of a session that will create workspaces, so a wrong org or a key without `places:run` is a one-line answer rather than a 403 later.",
  "inputSchema": {
    "type": "object",
    "properties": {}
  },
  "annotations": {
    "title": "Cloud Credential Identity",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
