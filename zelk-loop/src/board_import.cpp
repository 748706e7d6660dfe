// Board tasks brought into the loop graph, and the remote-id set.

#include <system_error>

#include "internal.hpp"
#include "zelk/fs.hpp"
#include "zelk/text.hpp"
#include "zelk_loop/loop.hpp"

namespace zelk_loop {

namespace {

// Text of blanks alone counts as none, so an import with "  " as acceptance criteria does not
// overwrite criteria already stored.
bool has_content(const std::optional<std::string>& text) {
  return text && !zelk::text::trim(*text).empty();
}

// From these statuses a task takes whatever status the board gives. For the others
// upsert_from_board has narrower rules.
bool resettable(std::string_view status) {
  return status == "draft" || status == "planned" || status == "failed" || status == "canceled" ||
         status == "rejected" || status == "completed";
}

}  // namespace

// The tasks come by value so that their ids can be moved out. Tasks without a remote id add
// nothing, and repeated ids collapse into one.
std::set<std::string> remote_ids(std::vector<LoopTask> tasks) {
  std::set<std::string> ids;
  for (auto& t : tasks)
    if (t.remote_id) ids.insert(std::move(*t.remote_id));
  return ids;
}

// The task whose board_task_id equals the board's id is updated, or a new one is created when
// there is none. The flag in the result is false for a created task and true for an updated one.
Result<BoardUpsert> LoopGraph::upsert_from_board(BoardTaskImport board) const {
  if (auto made = zelk::fs::create_directories(dir_); !made) return std::unexpected(made.error());
  // The mirror is found and changed on what the directory holds under its lock.
  auto lock = detail::lock_graph(dir_);
  if (!lock) return std::unexpected(lock.error());
  const std::int64_t now = this->now();
  auto tasks = list();
  auto mirror = std::ranges::find_if(tasks, [&](const LoopTask& t) { return t.board_task_id == board.board_id; });

  if (mirror == tasks.end()) {
    auto id = unused_id();
    if (!id) return std::unexpected(id.error());
    LoopTask t;
    t.id = std::move(*id);
    t.title = std::move(board.title);
    t.input = std::move(board.input);
    t.priority = std::move(board.priority);
    t.task_kind = std::move(board.task_kind);
    t.status = std::move(board.status);
    t.tags = std::move(board.tags);
    t.agent_kind = std::move(board.agent_kind);
    t.parent_task_id = std::move(board.parent_task_id);
    t.external_source = std::move(board.external_source);
    t.external_id = std::move(board.external_id);
    t.assignee = std::move(board.assignee);
    t.crew_id = std::move(board.crew_id);
    t.board_task_id = std::move(board.board_id);
    if (has_content(board.acceptance_criteria)) t.acceptance_criteria = std::move(board.acceptance_criteria);
    t.created_at = t.updated_at = now;
    // Writing the body is enough here: a new task has no lease, and unused_id has checked that no
    // lease file bears its name.
    if (auto r = write_body(dir_, t); !r) return std::unexpected(r.error());
    return BoardUpsert{std::move(t), false};
  }

  const LoopTask& before = *mirror;
  // The edits go to a copy because store_update compares it with the task as it was read.
  LoopTask t = before;
  t.title = std::move(board.title);
  t.input = std::move(board.input);
  t.priority = std::move(board.priority);
  t.task_kind = std::move(board.task_kind);
  t.tags = std::move(board.tags);
  t.agent_kind = std::move(board.agent_kind);
  t.parent_task_id = std::move(board.parent_task_id);
  t.external_source = std::move(board.external_source);
  t.external_id = std::move(board.external_id);
  t.assignee = std::move(board.assignee);
  // A board task without a crew keeps the crew set locally, unlike the fields above, which take
  // the board's value even when it is empty.
  if (board.crew_id) t.crew_id = std::move(board.crew_id);
  if (has_content(board.acceptance_criteria)) t.acceptance_criteria = std::move(board.acceptance_criteria);
  // Worked out before the branches below, which move board.status away.
  const bool terminal = is_terminal(board.status);
  if (t.status == "working") {
    // A task in a worker's hands keeps its status and lease.
  } else if (resettable(t.status)) {
    if (terminal) t.lease.reset();
    t.status = std::move(board.status);
  } else if (terminal) {
    // Any other status gives way only to a terminal one from the board, and the lease ends with
    // it.
    t.status = std::move(board.status);
    t.lease.reset();
  }
  t.updated_at = now;
  if (auto r = detail::store_update(dir_, before, t); !r) return std::unexpected(r.error());
  return BoardUpsert{std::move(t), true};
}

}  // namespace zelk_loop
