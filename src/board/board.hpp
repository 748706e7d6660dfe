#pragma once
// The shared task board: `.zelk/tasks/tasks.json` (an object whose "tasks"
// array holds the rows) and the card files beside it. Every writer of the
// board holds the lock file `.zelk/tasks/.board.lock` for its whole read,
// change and write, sequence numbering in `_meta.json` included, so no change
// of another process is lost and no number is handed out twice.
//
// The services read no clock of their own: the caller passes the time that
// rows created or changed are stamped with.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/fs.hpp"

namespace zelk::board {

namespace stdfs = std::filesystem;
using TimePoint = std::chrono::system_clock::time_point;

// The board lock of the board at `root`, waited for (its directory is made
// when missing). Every writer of the board's files holds it: the services
// below, the task store (task_store.hpp) and whoever else rewrites them.
Result<fs::FileLock> lock_board(const stdfs::path& root);

// The board root of a folder: the main working tree of its repository (so
// every worktree shares one board), else the folder itself. The first call
// for a repository in a process adopts the boards that linked worktrees kept
// of their own (`.zelk/tasks/tasks.json` there): their rows join the shared
// board (created at `now`) and each file is retired as `tasks.json.adopted`.
stdfs::path board_root(const stdfs::path& dir, TimePoint now);
// The same root without the adoption.
stdfs::path main_root(const stdfs::path& dir);

std::string status_to_state_id(std::string_view status);
Json project_summary(const Json& row);

// The row a reference names: an exact id, else a ZELK number; nullopt for
// none; an error when several rows share the number.
Result<std::optional<Json>> get_task(const stdfs::path& root, std::string_view reference, TimePoint now);
Json list_tasks(const stdfs::path& root, const std::optional<std::string>& status, std::uint64_t limit,
                TimePoint now);

struct NewTask {
  std::string title;
  std::optional<std::string> description, status, priority, agent_assignee, worktree, objective, parent, crew;
  std::vector<std::string> steps, depends_on;
};
// The new row's `created_at` and `updated_at` are `now`.
Result<Json> create_task(const stdfs::path& root, const NewTask& task, TimePoint now);

// A field of a patch: leave it, clear it, or set it.
struct Change {
  enum class Kind { leave, clear, set } kind = Kind::leave;
  std::string value;
};
struct TaskPatch {
  std::optional<std::string> status, priority;
  Change assignee, agent_assignee, worktree;
};
// The changed row's `updated_at` is `now`, even for an empty patch.
Result<Json> update_task(const stdfs::path& root, std::string_view reference, const TaskPatch& patch, TimePoint now);

}  // namespace zelk::board
