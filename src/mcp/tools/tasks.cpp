// The board task tools: list, get, create and update rows of the shared board.

#include <nlohmann/json.hpp>

#include "board/board.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk::mcp {

namespace {

// A text argument: a JSON string, trimmed; empty counts as absent.
std::optional<std::string> text_arg(const Json& args, std::string_view key) {
  auto s = arg_string(args, key);
  if (!s) return std::nullopt;
  std::string t = trim_copy(*s);
  if (t.empty()) return std::nullopt;
  return t;
}

std::string strip_item(std::string_view s) {
  std::string t = trim_copy(s);
  std::string_view v(t);
  for (;;) {
    if (v.starts_with("*") || v.starts_with("-")) v.remove_prefix(1);
    else if (v.starts_with("\xE2\x80\xA2")) v.remove_prefix(3);
    else break;
  }
  return trim_copy(v);
}

// A list argument: an array's strings, or a string's lines; bullets stripped.
std::vector<std::string> arg_strings(const Json& args, std::string_view key) {
  std::vector<std::string> out;
  const Json* v = arg(args, key);
  if (!v) return out;
  auto add = [&](std::string_view item) {
    std::string t = strip_item(item);
    if (!t.empty()) out.push_back(std::move(t));
  };
  if (v->is_string()) {
    std::string text = v->get<std::string>();
    std::size_t start = 0;
    for (;;) {
      std::size_t nl = text.find('\n', start);
      std::string_view line = std::string_view(text).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      add(line);
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  } else if (v->is_array()) {
    for (const Json& item : *v)
      if (item.is_string()) add(item.get<std::string>());
  }
  return out;
}

board::Change change_arg(const Json& args, std::string_view key) {
  auto s = arg_string(args, key);
  if (!s) return {};
  std::string t = trim_copy(*s);
  if (t.empty()) return {board::Change::Kind::clear, {}};
  return {board::Change::Kind::set, t};
}

Json pretty(const Json& value) { return text_result(json::dump_pretty(value)); }

// The board of the server's folder, and the time of this call that the
// board stamps what it creates or changes with.
struct Board {
  std::filesystem::path root;
  board::TimePoint now;
};

Board board_of(const ToolCall& call) {
  const repo::Context context = call.server.context().repo_context();
  const board::TimePoint now = context.now();
  return {board::board_root(context.cwd, now), now};
}

}  // namespace

Json tool_tasks_list(const ToolCall& call) {
  auto status = text_arg(call.args, "status");
  std::uint64_t limit = arg_u64(call.args, "limit").value_or(50);
  const Board at = board_of(call);
  Json tasks = board::list_tasks(at.root, status, limit, at.now);
  Json out = Json::object();
  out["count"] = tasks.size();
  out["tasks"] = std::move(tasks);
  return pretty(out);
}

Json tool_task_get(const ToolCall& call) {
  auto id = text_arg(call.args, "id");
  if (!id) return error_result("`id` is required.");
  const Board at = board_of(call);
  auto row = board::get_task(at.root, *id, at.now);
  if (!row) return error_result(row.error().message);
  if (!*row) return error_result("No task matching '" + *id + "'.");
  return pretty(**row);
}

Json tool_task_create(const ToolCall& call) {
  const Json& args = call.args;
  auto title = text_arg(args, "title");
  if (!title) return error_result("`title` is required.");
  board::NewTask task;
  task.title = *title;
  task.description = text_arg(args, "description");
  task.status = text_arg(args, "status");
  task.priority = text_arg(args, "priority");
  task.agent_assignee = text_arg(args, "agent_assignee");
  task.worktree = text_arg(args, "worktree");
  task.objective = text_arg(args, "objective");
  task.steps = arg_strings(args, "steps");
  task.depends_on = arg_strings(args, "depends_on");
  task.parent = text_arg(args, "parent");
  task.crew = text_arg(args, "crew");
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

Json tool_task_update(const ToolCall& call) {
  const Json& args = call.args;
  auto id = text_arg(args, "id");
  if (!id) return error_result("`id` is required.");
  board::TaskPatch patch;
  patch.status = text_arg(args, "status");
  patch.priority = text_arg(args, "priority");
  patch.assignee = change_arg(args, "assignee");
  patch.agent_assignee = change_arg(args, "agent_assignee");
  patch.worktree = change_arg(args, "worktree");
  const Board at = board_of(call);
  auto row = board::update_task(at.root, *id, patch, at.now);
  if (!row) return error_result(row.error().message);
  return pretty(*row);
}

}  // namespace zelk::mcp
