// zelk_subagent_monitor: the buffered output and state of one task of a
// desktop planner session, from the files the desktop keeps in
// ~/.zelk/derudur-sessions. Reads only.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"
#include "zelk/text.hpp"

namespace zelk::mcp {

// Finds one task's output by session and task id, and returns a header line followed by its last
// lines. The `.tail` file is essential: without it, or with invalid UTF-8 in it, the answer is a
// plain "No tail" text, not an error. The session's `.json` record only refines the header, so a
// missing or malformed record leaves the defaults standing. The handler relies on run_tool having
// checked the required arguments first.
Json tool_subagent_monitor(const ToolCall& call) {
  // Dereferencing is sound here because the table below has a message for both `session_id` and
  // `task_id`, so run_tool refuses a call that lacks them before this code runs.
  const std::string session = *call.text("session_id");
  const std::uint64_t task = *call.u64("task_id");
  // 0 lines would show nothing of a running task: it counts as the last one.
  const std::uint64_t tail = std::max<std::uint64_t>(call.u64("tail").value_or(200), 1);
  const auto home = call.server.context().var("HOME");
  if (!home) return error_result("HOME not set.");
  const std::string no_tail =
      fmt::format("No tail for session {} task {}. The task hasn't started, or the ids are wrong.", session, task);
  // An id that is not one file name would read outside the folder; one
  // holding a NUL byte would be cut short there and name another file.
  if (session.find('/') != std::string::npos || session.find('\0') != std::string::npos) return text_result(no_tail);
  const std::filesystem::path dir = repo::HomeLayout(*home).derudur_sessions();
  // Session "ab" and task 3 name the file "ab-3.tail".
  auto text = fs::read_file(dir / fmt::format("{}-{}.tail", session, task));
  if (!text || !json::is_valid_utf8(*text)) return text_result(no_tail);
  // The lines are views into `*text`, which must stay alive and unchanged until the output is
  // built.
  const std::vector<std::string_view> lines = zelk::text::split_lines(*text, zelk::text::LastLineCr::kept);
  // Never more than the lines there are, so the start index below can't wrap. With 1000 lines and
  // a tail of 200 the output starts at index 800; with 50 lines it starts at 0.
  const std::size_t shown = static_cast<std::size_t>(std::min<std::uint64_t>(tail, lines.size()));
  // These defaults hold unless the record has a matching task with fields of the right type.
  std::string status = "unknown";
  std::uint64_t line_count = lines.size();
  if (auto record = fs::read_file(dir / (session + ".json")))
    if (auto doc = json::parse(*record); doc && doc->is_object())
      if (auto tasks = doc->find("tasks"); tasks != doc->end() && tasks->is_array())
        for (const Json& t : *tasks) {
          if (!t.is_object()) continue;
          auto id = t.find("id");
          // The type is tested before the value is read, since get would throw on a string id.
          // Such entries are skipped.
          if (id == t.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() != task) continue;
          if (auto st = t.find("status"); st != t.end() && st->is_string()) status = st->get<std::string>();
          if (auto lc = t.find("line_count"); lc != t.end() && lc->is_number_unsigned())
            line_count = lc->get<std::uint64_t>();
          // The first entry with this id wins.
          break;
        }
  // `line_count` may come from the record and so differ from the buffered count: a record saying
  // 5000 beside 1000 buffered lines shows both.
  std::string out = fmt::format("task #{} status={} line_count={} (showing last {} of {} buffered)\n\n", task, status,
                                line_count, shown, lines.size());
  for (std::size_t i = lines.size() - shown; i < lines.size(); ++i) {
    // Newlines go between lines and not after the last. An empty file yields the header alone.
    if (i != lines.size() - shown) out += '\n';
    out += lines[i];
  }
  return text_result(std::move(out));
}

namespace tool_rows {

using K = ArgCheck::Kind;

// A row without a message never causes a refusal. A `tail` of -5 or "abc" therefore reaches the
// handler, reads as absent and becomes 200. The row is still needed, as ToolCall::declared asserts
// that each key read is listed.
constexpr ArgCheck kSubagentMonitorArgs[] = {
    {"session_id", K::nonblank, "session_id is required."},
    {"task_id", K::u64, "task_id is required (integer)."},
    {"tail", K::u64},
};

const ToolDef subagent_monitor{
    .name = "zelk_subagent_monitor",
    .run = tool_subagent_monitor,
    .args = kSubagentMonitorArgs,
    .entry = R"json({
  "description": "Bucket O — Tail the most recent stdout/stderr lines from a Derudur subagent's PTY. Returns up to `tail` lines (default 200) plus the running line count. Call when a fan-out has been Running >2 minutes and you want to know whether it's progressing or stuck. Don't poll faster than every 30s. Use BEFORE deciding to kill or wait.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "session_id": {
        "type": "string",
        "description": "Derudur session id (the one shown in the chat URL)."
      },
      "task_id": {
        "type": "integer",
        "description": "Task id within the session (the # shown on the DAG TaskCard)."
      },
      "tail": {
        "type": "integer",
        "description": "Max lines to return (newest last). Default 200."
      }
    },
    "required": [
      "session_id",
      "task_id"
    ]
  },
  "annotations": {
    "title": "Monitor Subagent",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
