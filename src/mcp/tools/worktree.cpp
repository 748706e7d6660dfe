// zelk_worktrees and zelk_worktree_*: coordination between the checkouts of
// one repository. Each answers the worktree plane's document as indented
// JSON; a refusal is that document's `error`, a success result all the same.

#include <nlohmann/json.hpp>

#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"
#include "session/record_files/process_alive.hpp"
#include "session/session_store/session_store.hpp"
#include "worktree/worktree_plane/worktree_plane.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

namespace {

// Lets an agent see, message and assign work to the other checkouts of the repository, with the
// worktree plane doing the work behind each tool. For every call `plane_env` gathers what the
// plane needs to know about the caller: context, sentinel, sender identity, agent name and a test
// for live processes. The handler adds its arguments, and `document` prints the answer. Nothing is
// cached between calls, so a session that starts later is seen by the next call. Without an active
// session the agent stays empty, and the sender is worked out from the directory and process id,
// with no session to go on.
worktree_plane::Env plane_env(const ToolCall& call) {
  std::optional<std::pair<std::string, std::string>> active;
  std::optional<std::string> agent;
  if (auto s = call.sessions.get_active_session()) {
    // Session id first, agent id second. Both are strings, so swapping them would compile and give
    // the sender a wrong identity.
    active.emplace(s->session_id, s->agent_id);
    agent = s->agent_id;
  }
  // The members are filled by position, so this list must follow the order in `Env`.
  // `process_alive` is passed as a function, which leaves it to the plane to decide when to test a
  // process.
  return worktree_plane::Env{call.context, call.sentinel,
                             worktree_plane::sender(call.context.cwd, active, call.server.context().pid), agent,
                             record_files::process_alive};
}

// Shared by all the handlers below. It does not look inside the document, so a refusal takes the
// same path as an answer.
Json document(const Json& doc) { return text_result(json::dump_pretty(doc)); }

}  // namespace

// Has two answers: the caller's own place, or the board of all checkouts. `whoami` is tested first
// and returns early, so with both flags set `no_git_status` has no effect.
Json tool_worktrees(const ToolCall& call) {
  const worktree_plane::Env env = plane_env(call);
  if (call.flag("whoami") == true) return document(worktree_plane::whoami(env));
  // The flag is negative but the parameter is positive, hence the inversion. An absent flag and an
  // explicit false both give true, so git status is read; only `no_git_status: true` turns it off.
  return document(worktree_plane::plane(env, call.flag("no_git_status") != true));
}

// `message` is dereferenced untested and relies on its `nonblank` row. The three address arguments
// are passed on side by side, so which of them wins is settled in the plane and not here.
Json tool_worktree_say(const ToolCall& call) {
  return document(worktree_plane::say(plane_env(call), *call.trimmed("message"), call.trimmed("to"),
                                      call.trimmed("to_agent"), call.trimmed("to_session")));
}

// The default of 20 replaces an absent limit only; an explicit 0 reaches the plane as 0. `agent`
// goes along as a separate argument, beside the agent already held in the environment, so the
// plane sees both the stated name and the session's own.
Json tool_worktree_inbox(const ToolCall& call) {
  return document(worktree_plane::inbox(plane_env(call), call.u64("limit").value_or(20), call.trimmed("agent")));
}

// `to` names the agent and `worktree` the checkout. Both are optional texts of the same type, so
// their order in this call matters and the compiler would not notice a swap.
Json tool_worktree_assign(const ToolCall& call) {
  return document(
      worktree_plane::assign(plane_env(call), *call.trimmed("task"), call.trimmed("to"), call.trimmed("worktree")));
}

// An explicit limit of 0 must survive to the plane, because the schema offers it as "all".
// `value_or` keeps it: absent gives 20, 0 stays 0 and 5 stays 5.
Json tool_worktree_mine(const ToolCall& call) {
  return document(worktree_plane::mine(plane_env(call), call.trimmed("agent"), call.u64("limit").value_or(20)));
}

namespace tool_rows {

using K = ArgCheck::Kind;

// Both flags are optional. Leaving them out gives the full board with git status.
constexpr ArgCheck kWorktreesArgs[] = {
    {"no_git_status", K::boolean},
    {"whoami", K::boolean},
};

// `openWorldHint` is false here and in the other worktree rows, in line with the description's
// promise that no network is used.
const ToolDef worktrees{
    .name = "zelk_worktrees",
    .run = tool_worktrees,
    .args = kWorktreesArgs,
    .entry = R"json({
  "description": "Cross-worktree control plane — the one view of EVERY checkout of this repository at once: which agent is in each, what symbols each holds, and where two checkouts are converging on the same code. A repo commonly has several worktrees live at the same time (one per agent, one per branch under review); before this, each could only see itself. Call it at session start and before editing a file you don't own: `summary.cross_worktree_symbols > 0` means another checkout holds a symbol you are about to touch, which merge will have to reconcile — coordinate with `zelk_worktree_say` first. `stranded` lists agents whose checkout git no longer lists but whose claims are still held. Local-only; no network.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "no_git_status": {
        "type": "boolean",
        "description": "Skip the per-checkout working-tree read (uncommitted count, drift from trunk). Two git invocations per checkout, so worth setting on a repo with many worktrees when you only need the roster."
      },
      "whoami": {
        "type": "boolean",
        "description": "Instead of the board, return just which checkout THIS session is in and where its shared/private state resolves to."
      }
    }
  },
  "annotations": {
    "title": "Worktree Control Plane",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

// `nonblank` matters because the handler trims the message: a text of spaces alone would have
// nothing left to send. The addresses carry no message, since leaving them all out is how a caller
// broadcasts.
constexpr ArgCheck kWorktreeSayArgs[] = {
    {"message", K::nonblank, "`message` is required."},
    {"to", K::text},
    {"to_agent", K::text},
    {"to_session", K::text},
};

const ToolDef worktree_say{
    .name = "zelk_worktree_say",
    .run = tool_worktree_say,
    .args = kWorktreeSayArgs,
    .entry = R"json({
  "description": "Message another agent in ANY checkout of this repo — by checkout ('whoever is working in barcelona'), by agent ('every codex'), or both ('codex@auckland') — rather than by session id, which you rarely know. This is the coordination step when `zelk_worktrees` shows contention: tell the other agent what you are about to change before you change it. Use `main` to address the main checkout. Omit `to` to reach every agent in every checkout. Returns how many sessions can actually hear it, so 'delivered to nobody' never looks like success.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "message": {
        "type": "string",
        "description": "What to say. Be concrete: the file/symbol and what you intend to do to it."
      },
      "to": {
        "type": "string",
        "description": "Checkout name ('barcelona', or 'main' for the main checkout), an agent name ('codex'), or one agent in one checkout ('codex@auckland'). Omit to broadcast to every checkout."
      },
      "to_agent": {
        "type": "string",
        "description": "Optional: narrow to this agent kind — 'claude', 'codex', 'gemini'. Combines with `to` when `to` names a checkout."
      },
      "to_session": {
        "type": "string",
        "description": "Optional: a specific session_id, when you do know it. Takes precedence over `to`."
      }
    },
    "required": [
      "message"
    ]
  },
  "annotations": {
    "title": "Message an Agent or Checkout",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

// Neither row is required, so a call with no arguments is valid and reads up to the default limit.
constexpr ArgCheck kWorktreeInboxArgs[] = {
    {"limit", K::i64},
    {"agent", K::text},
};

// Not marked read-only although it fetches messages: reading also marks them as read, so a second
// call may answer differently.
const ToolDef worktree_inbox{
    .name = "zelk_worktree_inbox",
    .run = tool_worktree_inbox,
    .args = kWorktreeInboxArgs,
    .entry = R"json({
  "description": "Read what other checkouts have said to this one, including anything addressed to you by agent name. Each message names the checkout it came from, so you know which branch the sender is on. Marks them read. Call when a tool response reports unread sentinel messages, or before starting work in a repo with several live worktrees.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "limit": {
        "type": "integer",
        "description": "Max messages to return (default 20)."
      },
      "agent": {
        "type": "string",
        "description": "Your agent name ('claude', 'codex', 'gemini'). Pass it to collect mail addressed to you by name before your first claim lands."
      }
    }
  },
  "annotations": {
    "title": "Checkout Inbox",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

// The message lists the accepted forms of a task handle, because it is what a caller sees when
// `task` is missing. The handler passes the trimmed text on without parsing it.
constexpr ArgCheck kWorktreeAssignArgs[] = {
    {"task", K::nonblank, "`task` is required — a uuid, `ZELK-42`, or a bare number."},
    {"to", K::text},
    {"worktree", K::text},
};

// Marked idempotent, unlike `zelk_worktree_say`: assigning the same task to the same address again
// leaves the same address on it.
const ToolDef worktree_assign{
    .name = "zelk_worktree_assign",
    .run = tool_worktree_assign,
    .args = kWorktreeAssignArgs,
    .entry = R"json({
  "description": "Hand a board task to an agent in another checkout — 'codex, in auckland, take ZELK-42'. This is how one agent delegates real work to another across worktrees: it writes the address onto the task (so it is durable, shows up in the desktop app, and survives every session closing) AND messages the target agent so it finds out now. Name the agent, the checkout, or both. Returns how many live sessions heard it — 0 means the task is queued but nobody is running there yet, which is a normal, honest outcome, not a failure.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "task": {
        "type": "string",
        "description": "Task to assign: a uuid, an 'ZELK-42' handle, or a bare sequence number."
      },
      "to": {
        "type": "string",
        "description": "Agent to give it to — 'codex', 'claude', 'gemini'."
      },
      "worktree": {
        "type": "string",
        "description": "Checkout the work is to happen in, e.g. 'auckland', or 'main' for the main checkout. Validated against the real checkout list, so a typo is refused rather than silently stranding the task."
      }
    },
    "required": [
      "task"
    ]
  },
  "annotations": {
    "title": "Assign a Task to an Agent",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

// `agent` may be omitted because the environment already carries the active session's agent, when
// there is one.
constexpr ArgCheck kWorktreeMineArgs[] = {
    {"agent", K::text},
    {"limit", K::i64},
};

// The default of 20 in the schema repeats the `value_or(20)` in `tool_worktree_mine`; change both
// together. Unlike the inbox it is marked read-only, so listing the tasks is not meant to alter
// them.
const ToolDef worktree_mine{
    .name = "zelk_worktree_mine",
    .run = tool_worktree_mine,
    .args = kWorktreeMineArgs,
    .entry = R"json({
  "description": "What has been assigned to YOU here — the board rows addressed to this checkout, for this agent or for the checkout at large, with done work filtered out. Call at session start in a worktree: another agent may have delegated work to you while you were not running, and the board is where that assignment waited.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "agent": {
        "type": "string",
        "description": "Answer as this agent — 'claude', 'codex', 'gemini'. Defaults to this session's own identity."
      },
      "limit": {
        "type": "integer",
        "description": "Max tasks to return (default 20, 0 for all)."
      }
    }
  },
  "annotations": {
    "title": "My Assigned Tasks",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
