// zelk_workspace_*: the public workspace API of the cloud service: workspaces
// created, prompted, read, listed, put to sleep and archived, the models and
// the credential.

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>
#include <variant>

#include "cloud/workspace_api/client.hpp"
#include "cloud/workspace_api/cmd.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/cloud.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

namespace {

using workspace_api::client::ApiResult;
using workspace_api::client::Client;

// Turns each workspace tool call into a request to the cloud client and the client's result into a
// tool reply. A handler reads its arguments, then passes a lambda to the helper that builds the
// client from the call's context, ties it to the call's cancel flag and runs the lambda at once.
// The result ends here in `ws_reply`, as indented JSON or as an error carrying the client's
// message; the waiting read of messages builds its own reply instead. The rows at the end bind
// each handler to its tool name, its argument checks and its published schema.
Json ws_reply(const ApiResult<Json>& r) {
  if (!r) return error_result(r.error().message());
  return text_result(json::dump_pretty(*r));
}

// Runs `op` with a client whose requests stop when the call is cancelled, or
// answers the client's error.
template <class Op>
Json with_client(const ToolCall& call, Op op) {
  // The client is built anew for each call, so nothing carries over between calls. When it cannot
  // be built, `op` never runs and the caller gets the reason as a tool error.
  auto client = Client::from_env(call.context);
  if (!client) return error_result(client.error().message());
  // This has to be set before `op` starts, since `op` sees the client as const and a request
  // already under way would otherwise not know of the flag.
  client->cancel = call.server.cancel_flag();
  // `op` runs to its end before this returns. That is why the handlers' lambdas may capture their
  // locals by reference, and why `op` must not keep the client reference: the client dies with
  // this frame.
  return op(*client);
}

}  // namespace

// Copies the arguments into one request and sends it in a single call. Absent optional arguments
// are passed on as they were read, with no default filled in here, so the choice of branch, model
// or agent is left to the receiver.
Json tool_workspace_create(const ToolCall& call) {
  auto repo = call.nonblank("repo");
  auto intent = call.nonblank("intent");
  return with_client(call, [&](const Client& c) {
    workspace_api::client::CreateRequest req;
    req.repo = repo;
    req.branch = call.text("branch");
    // The argument is called `title` but travels as the objective: a `title` of "Fix login" sets
    // `objective` to "Fix login".
    req.objective = call.text("title");
    req.intent = intent;
    req.intent_type = call.text("intent_type");
    req.agent = call.text("agent");
    req.prompt = call.text("prompt");
    req.model = call.text("model");
    return ws_reply(c.create(req));
  });
}

// Both ids and messages are dereferenced without a test, so this relies on the `nonblank` rows of
// `kWorkspacePromptArgs`. Dropping a row there, or calling this without the check, would
// dereference an empty optional.
Json tool_workspace_prompt(const ToolCall& call) {
  auto id = call.nonblank("id");
  auto message = call.nonblank("message");
  return with_client(call, [&](const Client& c) { return ws_reply(c.prompt(*id, *message, call.text("model"))); });
}

// Reads the log in one of two ways, and the reply differs in shape. Without a wait it is the
// client's document as it came; with a wait it is an object holding `replied` and `messages`. A
// caller that passes `wait` must look for the log one level deeper.
Json tool_workspace_messages(const ToolCall& call) {
  auto id = call.nonblank("id");
  const std::optional<std::string> since = call.text("since");
  std::optional<std::uint32_t> limit;
  // An absent limit stays empty instead of becoming 0, so the client can tell "not given" from a
  // number.
  if (auto l = call.i64("limit")) limit = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*l));
  // Caps the wait at 300 seconds: 900 becomes 300, 45 stays 45 and an absent value becomes 0.
  // Negative values pass through here and take the immediate path below, as 0 does.
  std::int64_t wait = std::min<std::int64_t>(call.i64("wait").value_or(0), 300);
  return with_client(call, [&](const Client& c) -> Json {
    if (wait <= 0) return ws_reply(c.messages(*id, since, limit));
    // The pause wakes every 50 ms to see whether the call was cancelled.
    const workspace_api::cmd::Waiter waiter{
        [] { return std::chrono::steady_clock::now(); },
        [&](std::chrono::steady_clock::duration d) {
          // The deadline is taken from the steady clock, so a change of the system time cannot
          // stretch or cut the pause.
          const auto until = std::chrono::steady_clock::now() + d;
          while (std::chrono::steady_clock::now() < until) {
            // False tells the waiter's user that the pause was broken off by a cancel. The test
            // comes before each sleep, so a call cancelled earlier does not sleep at all.
            if (call.server.cancelled()) return false;
            // Short slices keep a cancel from waiting out the whole pause. The cost is a small
            // overshoot: a pause of 120 ms sleeps at about 0, 50 and 100 ms and ends near 150 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
          // Reached once the full time has passed. A pause of zero length gets here without
          // looking at the cancel flag.
          return true;
        }};
    // The waiter holds `call` by reference, which is valid because the wait runs to its end inside
    // this statement.
    auto waited = workspace_api::cmd::wait_for_reply(c, *id, since, limit, std::chrono::seconds(wait), waiter);
    if (!waited) return error_result(waited.error().message());
    Json out = Json::object();
    out["replied"] = waited->replied;
    // The log is moved, not copied, because `waited` is not read again after this line.
    out["messages"] = std::move(waited->messages);
    return text_result(json::dump_pretty(out));
  });
}

// The status is passed on as given, with no check against the values the schema names. Without it
// the client receives an empty optional, meaning no filter was asked for.
Json tool_workspace_list(const ToolCall& call) {
  return with_client(call, [&](const Client& c) { return ws_reply(c.list(call.text("status"))); });
}

Json tool_workspace_get(const ToolCall& call) {
  auto id = call.nonblank("id");
  return with_client(call, [&](const Client& c) { return ws_reply(c.get(*id)); });
}
Json tool_workspace_sleep(const ToolCall& call) {
  auto id = call.nonblank("id");
  return with_client(call, [&](const Client& c) { return ws_reply(c.sleep(*id)); });
}
// The request goes out at once, with no confirming step here. The warning to the caller is in the
// tool's row, through `destructiveHint` and the description.
Json tool_workspace_archive(const ToolCall& call) {
  auto id = call.nonblank("id");
  return with_client(call, [&](const Client& c) { return ws_reply(c.archive(*id)); });
}

Json tool_workspace_models(const ToolCall& call) {
  return with_client(call, [&](const Client& c) { return ws_reply(c.models()); });
}

// Answers the credential's identity together with two facts taken from the local client: where the
// token came from and which origin it talks to. They help to explain a wrong identity, since the
// remote document need not carry them.
Json tool_workspace_whoami(const ToolCall& call) {
  return with_client(call, [&](const Client& c) {
    auto r = c.whoami();
    // The fields are added only to an object: indexing a JSON array or string by key throws, and a
    // null would silently turn into an object. Other results, errors included, go to `ws_reply`
    // unchanged. A field of the same name in the reply is overwritten.
    if (r && r->is_object()) {
      (*r)["token_source"] = std::string(workspace_api::client::label(c.token_source));
      (*r)["origin"] = c.origin;
    }
    return ws_reply(r);
  });
}

namespace tool_rows {

using K = ArgCheck::Kind;

// The two rows with a message are the ones the schema lists as `required`; the rows without one
// are optional. Keep both lists in step when an argument is added.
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

// The designated initializers must follow the order in which `ToolDef` declares its members. The
// entry is a raw string that ends at the first `)json"`, so quotes and backticks need no escaping,
// but its content must remain valid JSON.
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

// `id` and `message` must stay `nonblank` with a message, as the handler dereferences both.
constexpr ArgCheck kWorkspacePromptArgs[] = {
    {"id", K::nonblank, "HTTP 0: `id` is required"},
    {"message", K::nonblank, "HTTP 0: `message` is required"},
    {"model", K::text},
};

// Marked as not idempotent because sending the same message twice adds two turns to the workspace.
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

// `wait` and `limit` are checked as the same kind the handler reads them with, `i64`. A change of
// kind here needs the matching accessor there.
constexpr ArgCheck kWorkspaceMessagesArgs[] = {
    {"id", K::nonblank, "HTTP 0: `id` is required"},
    {"since", K::text},
    {"wait", K::i64},
    {"limit", K::i64},
};

// The 300 in the description of `wait` repeats the cap in `tool_workspace_messages`, so the two
// must change together. The figures given for `limit` are not applied by the handler, which hands
// the number on.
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

// Idempotent, unlike the prompt tool: a second sleep asks for a state the workspace is already in.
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

// Of the workspace tools in these rows, this is the one with `destructiveHint` set to true,
// because the description promises no way back.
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

// `.args` is left out and takes its default, as the tool has no arguments; the schema's empty
// `properties` says the same to the caller.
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
