#pragma once
// The local task store behind `zelk task`, over the board's files in
// `<root>/.zelk/tasks/`: tasks it creates live in card files `<id>.json`
// ("T-" and eight hexadecimal digits), tasks other tools made are rows of
// `tasks.json`, read and written through the board card conversions, and
// comments on row tasks go to the desktop tracker's `task_comments.json`.
//
// Every change of an existing task holds the task's lock file `<id>.lock`
// (created exclusively; broken once it is more than the stale age old) and,
// inside it, the board lock: the board file, the card files and the comment
// file are shared by every task and rewritten whole, so their read, change
// and write must exclude every other writer of the board, the board services
// of board.hpp included. Reads take no lock.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelk/error.hpp"

namespace zelk::board {

// A task's status. Absent (no status at all) is a state of its own in the
// record and counts as open wherever a status is compared or advanced.
enum class TaskStatus { open, in_progress, blocked, done, cancelled };

// "open", "in_progress", "blocked", "done", "cancelled".
std::string_view status_name(TaskStatus status);
// The status a word typed by a user names, after full Unicode lower-casing
// (not trimmed): open; wip, in_progress, in-progress; blocked; done, closed,
// complete, completed; canceled, cancelled. Nothing for any other word.
std::optional<TaskStatus> parse_status(std::string_view word);

struct Comment {
  std::string author;
  std::int64_t at = 0;  // Unix seconds
  std::string body;

  bool operator==(const Comment&) const = default;
};

// A task, its members in the order of its JSON keys (those of the board
// card record), then the keys the record does not name.
struct Task {
  std::string id;
  std::string title;
  std::string body;
  std::optional<TaskStatus> status;
  std::string priority;
  std::string author;
  std::optional<std::string> assignee;
  std::optional<std::string> claimed_by;
  std::vector<std::string> labels;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::vector<Comment> comments;
  std::optional<std::string> linked_pr;
  std::optional<std::string> linked_branch;
  std::uint64_t sequence_id = 0;
  std::map<std::string, Json> extra;  // written after the fifteen keys, sorted by key

  bool operator==(const Task&) const = default;
};

// Strict readers: a repeated known key, a missing id, title, created_at or
// updated_at, a value of the wrong type or a status word that is none of the
// five names are errors.
Result<Task> read_task(std::string_view text);
Result<Task> read_task_value(const Json& value);
Result<Comment> read_comment(std::string_view text);
// The task's JSON object: the fifteen keys always written (absent values as
// null), then `extra`.
Json task_json(const Task& task);
Json comment_json(const Comment& comment);

// How the per-task lock waits: a lock older than `stale` is broken, one
// still held after `deadline` ends the change as timed out.
struct TaskLockTiming {
  std::chrono::milliseconds stale{2000};
  std::chrono::milliseconds deadline{6000};
  std::chrono::milliseconds poll{25};
};

class TaskStore {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  using LockTiming = TaskLockTiming;

  // The store of the board at `root`; creates nothing. `clock` stamps every
  // change and judges a lock's age.
  static TaskStore at(std::filesystem::path root, Clock clock, LockTiming timing = {});

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& dir() const { return dir_; }

  // The task, or nothing when it does not exist, cannot be read, or the id
  // names no file of the store ("/", "\\", NUL, ".", ".." or empty).
  std::optional<Task> get(std::string_view id) const;
  // Every readable task, most recently changed first (card tasks before row
  // tasks at equal times, a card winning over a row with its id).
  std::vector<Task> list() const;
  // Writes the task to its card file or into its row. The caller holds the
  // task's lock and the board lock.
  Result<void> save(const Task& task) const;

  Result<Task> create(const std::string& title, const std::string& body, const std::string& priority,
                      const std::string& author, const std::vector<std::string>& labels) const;
  Result<Task> set_status(std::string_view id, TaskStatus status) const;
  // Refused ("task {} already claimed by {}", reason "exists") when another
  // agent holds the claim; an open or status-less task becomes in progress.
  Result<Task> claim(std::string_view id, const std::string& agent) const;
  Result<Task> unclaim(std::string_view id) const;
  Result<Task> assign(std::string_view id, const std::optional<std::string>& assignee) const;
  Result<Task> link(std::string_view id, const std::optional<std::string>& pr,
                    const std::optional<std::string>& branch) const;
  // A card task keeps the comment; a row task's goes to `task_comments.json`.
  // A comment file that exists but is not a JSON object (or whose
  // "comments" is not a list) is never replaced: the comment fails, naming it.
  Result<Task> comment(std::string_view id, const std::string& author, const std::string& body) const;
  // The task's own comments and the comment file's entries for its id,
  // oldest first.
  std::vector<Comment> comments(std::string_view id) const;

  // The task a board row converts to, or nothing.
  static std::optional<Task> row_to_task(const Json& row, std::int64_t now);

 private:
  TaskStore(std::filesystem::path root, Clock clock, LockTiming timing);
  std::int64_t now_seconds() const;
  Result<Task> locked_change(std::string_view id, const std::function<Result<void>(Task&)>& change) const;
  Result<void> append_row_comment(const Task& task, const std::string& author, const std::string& body) const;

  std::filesystem::path root_;
  std::filesystem::path dir_;
  Clock clock_;
  LockTiming timing_;
};

}  // namespace zelk::board
