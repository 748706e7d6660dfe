// The board task tools: list, get, create and update rows of the shared board.

#include <nlohmann/json.hpp>

#include "board/board.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk::mcp {

namespace {

// Reduces one list item to its bare text by trimming, dropping leading bullet marks and trimming
// again. The loop removes a run of adjacent marks but stops at the first other character, a space
// included: "** wire" gives "wire", while "- * wire" gives "* wire". A leading dash that belongs
// to the text goes too, so "--force" becomes "force". An item made only of marks comes back empty.
std::string strip_item(std::string_view s) {
  std::string t = trim_copy(s);
  std::string_view v(t);
  for (;;) {
    // The one-byte marks lose one byte, and the mark below is three bytes long and must go whole,
    // or a broken UTF-8 sequence would be left at the front.
    if (v.starts_with("*") || v.starts_with("-")) v.remove_prefix(1);
    else if (v.starts_with("\xE2\x80\xA2")) v.remove_prefix(3);
    else break;
  }
  // v is a view into the local t, so the result has to be a fresh string rather than the view.
  return trim_copy(v);
}

// A list argument: an array's strings, or a string's lines; bullets stripped.
std::vector<std::string> arg_strings(const ToolCall& call, std::string_view key) {
  // An absent argument, one of another JSON type and one with nothing but blank items all end as
  // the same empty list, and callers test only for that. Order and duplicates are kept.
  std::vector<std::string> out;
  // The raw JSON value is taken, not a typed reading, because both a string and an array are
  // accepted.
  const Json* v = call.value(key);
  if (!v) return out;
  // Both forms pass through this one step, so blank lines and bare bullets are dropped in either.
  auto add = [&](std::string_view item) {
    std::string t = strip_item(item);
    if (!t.empty()) out.push_back(std::move(t));
  };
  if (v->is_string()) {
    // The line views below point into this copy, so it must outlive the loop.
    std::string text = v->get<std::string>();
    std::size_t start = 0;
    // "- a\r\n\n* b" gives three lines: "- a" once its carriage return is cut, an empty one that
    // is dropped, and "* b". The result is {"a", "b"}.
    for (;;) {
      std::size_t nl = text.find('\n', start);
      std::string_view line = std::string_view(text).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      add(line);
      // The test comes after add so that a last line without a newline is still kept. When the
      // text ends in a newline, start equals its length, which substr accepts, and the final empty
      // line is dropped.
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  } else if (v->is_array()) {
    // Elements that are not strings are skipped without an error. A string element is one item
    // even if it holds newlines, since only the string form is split into lines.
    for (const Json& item : *v)
      if (item.is_string()) add(item.get<std::string>());
  }
  return out;
}

// Tells three cases apart for a field that can be emptied: a missing or non-string argument gives
// a default Change, a blank string gives clear, and other text gives set with the trimmed value.
// So "  claude " sets "claude" and "   " clears. It reads with text() because trimmed() would
// report a blank string as absent and the clear request would be lost.
board::Change change_arg(const ToolCall& call, std::string_view key) {
  auto s = call.text(key);
  if (!s) return {};
  std::string t = trim_copy(*s);
  if (t.empty()) return {board::Change::Kind::clear, {}};
  return {board::Change::Kind::set, t};
}

// Success replies go out as indented JSON inside a text result; failures use error_result instead.
Json pretty(const Json& value) { return text_result(json::dump_pretty(value)); }

// The board of the server's folder, and the time of this call that the
// board stamps what it creates or changes with.
struct Board {
  std::filesystem::path root;
  board::TimePoint now;
};

// The clock is read once, and the same instant both resolves the root and travels to the board
// operation, so one call never works with two different times.
Board board_of(const ToolCall& call) {
  const repo::Context& context = call.context;
  const board::TimePoint now = context.now();
  return {board::board_root(context.cwd, now), now};
}

}  // namespace

// Status and limit go to the board as given, so the filtering and the cap happen in list_tasks.
// This handler only wraps the rows with their count.
Json tool_tasks_list(const ToolCall& call) {
  auto status = call.trimmed("status");
  // A negative or non-integer limit reads as absent and so becomes 50. Zero is a valid value and
  // is passed on as 0.
  std::uint64_t limit = call.u64("limit").value_or(50);
  const Board at = board_of(call);
  Json tasks = board::list_tasks(at.root, status, limit, at.now);
  Json out = Json::object();
  // Must run before the move on the next line, because a moved-from Json is null and has size 0.
  // The count covers the rows in this reply, not the whole board.
  out["count"] = tasks.size();
  out["tasks"] = std::move(tasks);
  return pretty(out);
}

// The id is dereferenced without a test. That holds because the row's table marks it nonblank with
// a message, so run_tool refuses the call before the handler starts when it is missing or blank.
Json tool_task_get(const ToolCall& call) {
  auto id = call.trimmed("id");
  const Board at = board_of(call);
  auto row = board::get_task(at.root, *id, at.now);
  // The result has two layers: the outer one fails when the board could not be consulted, the
  // inner one is empty when the lookup worked but matched nothing. Each gets its own error text,
  // and the final return needs both dereferences.
  if (!row) return error_result(row.error().message);
  if (!*row) return error_result("No task matching '" + *id + "'.");
  return pretty(**row);
}

// Builds the new task from the arguments, refuses one without a goal or a plan, then files it and
// returns the created row. The title is dereferenced untested, on the strength of its required
// check in the table.
Json tool_task_create(const ToolCall& call) {
  board::NewTask task;
  task.title = *call.trimmed("title");
  // Blank optional text is treated as not given: trimmed() yields nothing for "  ", so the field
  // reaches create_task unset rather than as an empty string.
  task.description = call.trimmed("description");
  task.status = call.trimmed("status");
  task.priority = call.trimmed("priority");
  task.agent_assignee = call.trimmed("agent_assignee");
  task.worktree = call.trimmed("worktree");
  task.objective = call.trimmed("objective");
  task.steps = arg_strings(call, "steps");
  task.depends_on = arg_strings(call, "depends_on");
  task.parent = call.trimmed("parent");
  task.crew = call.trimmed("crew");
  // Tested after the bullets are stripped, so steps of ["-", " "] count as none. The test stands
  // before board_of, so a refused call neither resolves the board nor creates anything.
  if (!task.objective || task.steps.empty())
    return error_result(
        "A task needs an `objective` (what is true when it's done) and `steps` (the plan, in order). Without them "
        "the board can only report \"an agent is building this now\", which tells the human nothing. If you can't "
        "state the steps yet, work the task out first, then file it.");
  const Board at = board_of(call);
  auto row = board::create_task(at.root, task, at.now);
  if (!row) return error_result(row.error().message);
  return pretty(*row);
}

// Collects only what the call names into a patch and leaves merging to update_task. As in
// tool_task_get, the untested id relies on the table's required check.
Json tool_task_update(const ToolCall& call) {
  auto id = call.trimmed("id");
  board::TaskPatch patch;
  // Status and priority can be changed but not emptied, so a blank string here means no change.
  // The three fields below go through change_arg, where a blank string clears the field.
  patch.status = call.trimmed("status");
  patch.priority = call.trimmed("priority");
  patch.assignee = change_arg(call, "assignee");
  patch.agent_assignee = change_arg(call, "agent_assignee");
  patch.worktree = change_arg(call, "worktree");
  const Board at = board_of(call);
  auto row = board::update_task(at.root, *id, patch, at.now);
  if (!row) return error_result(row.error().message);
  return pretty(*row);
}

namespace tool_rows {

using K = ArgCheck::Kind;

// Neither entry has a message, so a call without arguments is valid. Each argument a handler reads
// must still be listed, since reading an undeclared one trips an assertion.
constexpr ArgCheck kTasksListArgs[] = {
    {"status", K::text},
    {"limit", K::u64},
};

// The default of 50 in the schema text is a copy of the value_or(50) in tool_tasks_list; change
// both together. The views and the span in this row point at a literal and a constexpr array,
// which live as long as the program.
const ToolDef tasks_list{
    .name = "zelk_tasks_list",
    .run = tool_tasks_list,
    .args = kTasksListArgs,
    .entry = R"json({
  "description": "List tasks from the shared Zelk Tasks board (the same kanban the human sees in the desktop app, backed by .zelk/tasks/tasks.json). Returns compact summaries — id, ZELK-{n} ref, title, status/state, priority, assignees, labels, due date — newest-updated first. Use this to find work to pick up; address a task in zelk_task_get / zelk_task_update by either its id or its ZELK-{n} ref.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "status": {
        "type": "string",
        "description": "Optional filter: backlog | todo | in_progress | in_review | done | cancelled. Omit for all."
      },
      "limit": {
        "type": "integer",
        "description": "Max tasks to return (default 50, 0 = no cap)."
      }
    }
  },
  "annotations": {
    "title": "List Tasks",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

// The message is what makes the argument required, and the handler's unchecked `*id` depends on
// it.
constexpr ArgCheck kTaskGetArgs[] = {
    {"id", K::nonblank, "`id` is required."},
};

const ToolDef task_get{
    .name = "zelk_task_get",
    .run = tool_task_get,
    .args = kTaskGetArgs,
    .entry = R"json({
  "description": "Fetch one task from the Zelk Tasks board in full (every field — description, sub-task links, cycle/module, dates, linked PR). Identify it by raw id or ZELK-{n} ref (a bare number works too).",
  "inputSchema": {
    "type": "object",
    "properties": {
      "id": {
        "type": "string",
        "description": "Task id or ZELK-{n} ref (e.g. 'ZELK-42' or '42')."
      }
    },
    "required": [
      "id"
    ]
  },
  "annotations": {
    "title": "Get Task",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

// Only id has a message, so the other fields may be left out. The worktree entry uses designated
// initializers to set unlisted while its message stays empty: the handler may read it, and the
// schema does not show it.
constexpr ArgCheck kTaskUpdateArgs[] = {
    {"id", K::nonblank, "`id` is required."},
    {"status", K::text},
    {"priority", K::text},
    {"assignee", K::text},
    {"agent_assignee", K::text},
    {.arg = "worktree", .kind = K::text, .unlisted = true},
};

const ToolDef task_update{
    .name = "zelk_task_update",
    .run = tool_task_update,
    .args = kTaskUpdateArgs,
    .entry = R"json({
  "description": "Update a task on the shared Zelk Tasks board — move it across the kanban (status), set priority, (re)assign it, or claim it for an AI agent. Changes are written to the same file the desktop app reads, so the human sees them live. Only the named fields change; everything else is preserved. Status and state_id are mirrored exactly as the app heals them.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "id": {
        "type": "string",
        "description": "Task id or ZELK-{n} ref."
      },
      "status": {
        "type": "string",
        "description": "New status: backlog | todo | in_progress | in_review | done | cancelled."
      },
      "priority": {
        "type": "string",
        "description": "New priority: urgent | high | medium | low | none."
      },
      "assignee": {
        "type": "string",
        "description": "Human handle to assign. Pass an empty string to unassign."
      },
      "agent_assignee": {
        "type": "string",
        "description": "AI agent to own this task (claude, codex, gemini, …). Empty string clears it."
      }
    },
    "required": [
      "id"
    ]
  },
  "annotations": {
    "title": "Update Task",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

// Only title is enforced here. The schema also requires objective and steps, but the handler
// checks those itself so that one explanation covers both. Without a message on steps or
// depends_on, the string form that arg_strings splits into lines is not stopped by a required
// check.
constexpr ArgCheck kTaskCreateArgs[] = {
    {"title", K::nonblank, "`title` is required."},
    {"description", K::text},
    {"objective", K::text},
    {"steps", K::array},
    {"depends_on", K::array},
    {"parent", K::text},
    {"status", K::text},
    {"priority", K::text},
    {"agent_assignee", K::text},
    {"crew", K::text},
    {.arg = "worktree", .kind = K::text, .unlisted = true},
};

// In a raw literal the \n in the description stays a backslash and an n, which a JSON parser turns
// into a line break. A real line break inside that string would make the entry invalid JSON.
const ToolDef task_create{
    .name = "zelk_task_create",
    .run = tool_task_create,
    .args = kTaskCreateArgs,
    .entry = R"json({
  "description": "Mint a new task on the shared Zelk Tasks board (the same kanban the human sees, backed by .zelk/tasks/tasks.json — one directory, shared by humans, crew and every agent). The task lands on the board live with the next ZELK-{n} handle. Returns the full created task (including its id + ZELK-{n} ref) so you can address it later with zelk_task_update.\n\nFILE A SHAPE, NOT A TITLE. A row that says only 'install pi harness' cannot be reported on: the board can say nothing about it except 'an agent is building this now'. Always pass `objective` and `steps`, and pass `depends_on` / `parent` whenever they are true. `steps` is what turns a status line into 'step 2 of 5 — wire the adapter', and it is why the human can tell a task that is nearly done from one that is stuck. If you cannot state the steps, you do not yet understand the task well enough to file it — work that out first.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "title": {
        "type": "string",
        "description": "Short task title (required)."
      },
      "description": {
        "type": "string",
        "description": "Longer body — context, constraints, anything the person picking this up needs and cannot infer. Markdown ok."
      },
      "objective": {
        "type": "string",
        "description": "THE END GOAL: what is true when this is done, in one sentence, checkable by someone who wasn't here. Not a restatement of the title."
      },
      "steps": {
        "type": "array",
        "items": {
          "type": "string"
        },
        "description": "THE PLAN, in order. Each becomes a checkable line on the row and drives the status report ('step 2 of 5'). Aim for the real steps — 3 to 8 is usually right; one step means you have written the title twice."
      },
      "depends_on": {
        "type": "array",
        "items": {
          "type": "string"
        },
        "description": "THE STARTING POINT: tasks that must land before this can begin, as ZELK-{n} handles or raw ids. Omit when it can start now."
      },
      "parent": {
        "type": "string",
        "description": "The task this is a piece of (ZELK-{n} or id) — makes it a SUB-TASK rather than another loose row on the pile. Use it when you break one request into several."
      },
      "status": {
        "type": "string",
        "description": "Starting column: backlog | todo | in_progress | in_review | done | cancelled. Default todo."
      },
      "priority": {
        "type": "string",
        "description": "urgent | high | medium | low | none. Default medium."
      },
      "agent_assignee": {
        "type": "string",
        "description": "Optional AI agent to own it (claude, codex, gemini, …)."
      },
      "crew": {
        "type": "string",
        "description": "The crew this task belongs to (its slug, e.g. 'perf'). Gives the row a home: the board and the crew graph group it under this crew instead of the loose 'Unsorted' pile. Omit (or 'main') for the default crew. When you filed this while draining a crew, pass that crew's id."
      }
    },
    "required": [
      "title",
      "objective",
      "steps"
    ]
  },
  "annotations": {
    "title": "Create Task",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
