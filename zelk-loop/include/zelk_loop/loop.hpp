#pragma once
// The loop graph: loop task records, their store under `.zelk/a2a/`, the
// ready views and offers, the lease overlay with stale reclaim, and the lease
// protocol by which workers claim, renew and finish tasks.
//
// Every operation reads the task files anew and replaces whole files; nothing
// is cached between calls, so any number of processes may share a directory.
// Every writer takes the directory's one lock and decides on what it read
// under it, so no update undoes another that landed first.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// A task's `result` holds an arbitrary JSON value, so the record needs the
// complete value type, not just its forward declaration.
#include <nlohmann/json.hpp>

#include "zelk/error.hpp"
#include "zelk_loop/clock.hpp"

namespace zelk_loop {

namespace stdfs = std::filesystem;
using zelk::Json;
using zelk::Result;

// ---- records ---------------------------------------------------------------

std::string default_kind();      // "task"
std::string default_status();    // "submitted"
std::string default_priority();  // "medium"

// True for exactly "completed", "failed", "canceled" and "rejected" (case-sensitive).
bool is_terminal(std::string_view status);

// A task id becomes a file name stem. Ids that are empty or hold "/", "\",
// a NUL byte or ".." are refused wherever they come from.
bool is_safe_task_id(std::string_view id);

struct Lease {
  std::string holder;
  std::int64_t acquired_at = 0;
  std::int64_t expires_at = 0;

  bool operator==(const Lease&) const = default;
};

struct LoopTask {
  std::string id;
  std::string title;
  std::string input;
  std::optional<std::string> acceptance_criteria;
  std::string task_kind = default_kind();
  std::optional<std::string> parent_task_id;
  std::vector<std::string> depends_on;
  std::string status = default_status();
  std::string priority = default_priority();
  std::optional<std::string> agent_kind;
  std::optional<std::string> place;
  std::optional<std::string> branch;
  std::vector<std::string> tags;
  std::optional<std::string> commit_sha;
  std::optional<Json> result;
  std::optional<std::string> error_message;
  std::optional<std::string> assignee;
  std::optional<Lease> lease;
  std::optional<std::string> remote_id;
  std::optional<std::string> board_task_id;
  std::optional<std::string> external_source;
  std::optional<std::string> external_id;
  std::optional<std::string> crew_id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  // The id without its "t-" prefix; ids without the prefix are their own short id.
  std::string short_id() const;
  bool is_terminal() const;

  bool operator==(const LoopTask&) const = default;
};

// Readers accept any JSON layout; unknown keys are ignored, a known key given
// twice is an error, and the error text names the missing or faulty key.
Result<LoopTask> read_task(std::string_view text);
Result<Lease> read_lease(std::string_view text);

// The JSON value of a record: every key, in declaration order, absent values as null.
Json task_to_json(const LoopTask& task);
Json lease_to_json(const Lease& lease);

// The file forms (pretty, two-space indent, no final newline). The task is
// written as given: the store removes the lease before it writes a task file.
Result<std::string> task_file_text(const LoopTask& task);
Result<std::string> lease_file_text(const Lease& lease);
// The reply forms (compact), with the lease object when the task has one.
Result<std::string> task_reply_text(const LoopTask& task);
Result<std::string> tasks_reply_text(const std::vector<LoopTask>& tasks);

// ---- ready views -------------------------------------------------------------

// The work queue split into eight views; every task lands in exactly one.
struct ReadyView {
  std::vector<LoopTask> ready;                                           // sorted by priority, then age
  std::vector<std::pair<LoopTask, std::vector<std::string>>> blocked;   // with the unmet dependency ids
  std::vector<LoopTask> working;
  std::vector<LoopTask> done;
  std::vector<LoopTask> paused;
  std::vector<LoopTask> planned;                                         // "draft" or "planned"
  std::vector<std::pair<LoopTask, std::string>> unrunnable;             // with the execution gate's reason
  std::vector<LoopTask> other;
};

// The selection of tasks by goal and crew; a scope with neither selects all.
struct RunScope {
  std::optional<std::string> goal;
  std::optional<std::string> crew;

  bool matches(const LoopTask& task) const;
  std::vector<LoopTask> filter(const std::vector<LoopTask>& tasks) const;
};

ReadyView ready_view(const std::vector<LoopTask>& tasks);
std::vector<LoopTask> ready_set(const std::vector<LoopTask>& tasks);
// None when the task may be executed, else the reason it may not.
std::optional<std::string> execution_gate(const LoopTask& task);
// "critical" 3, "high" 2, "medium" 1 (any case, not trimmed), anything else 0.
unsigned priority_weight(std::string_view priority);
// "local", "cloud" or none.
std::optional<std::string> normalize_place(std::string_view place);
// The lower-cased, trimmed value of the first tag that starts with `prefix`
// (given in lower case) and has something after it.
std::optional<std::string> tag_value(const std::vector<std::string>& tags, std::string_view prefix);

// ---- small task functions ------------------------------------------------------

// Sets `updated_at` to `now` (seconds since the Unix epoch).
void touch(LoopTask& task, std::int64_t now);
// The task's crew, "main" when it has none.
std::string crew_of(const LoopTask& task);
// The task's "goal:" tag value.
std::optional<std::string> goal_of(const LoopTask& task);
// Whether the task may run at `place` ("local" or "cloud"); tasks without a
// known place run anywhere.
bool runs_here(const LoopTask& task, std::string_view place);

// ---- the store -------------------------------------------------------------------

// One board task as the loop graph takes it in; `board_id` becomes the loop
// task's "board_task_id", every other field the key of its name.
struct BoardTaskImport {
  std::string board_id;
  std::string title;
  std::string input;
  std::string priority;
  std::string task_kind;
  std::string status;
  std::vector<std::string> tags;
  std::optional<std::string> agent_kind;
  std::optional<std::string> parent_task_id;
  std::optional<std::string> external_source;
  std::optional<std::string> external_id;
  std::optional<std::string> assignee;
  std::optional<std::string> crew_id;
  std::optional<std::string> acceptance_criteria;
};

// The saved loop task and whether an existing mirror was updated (else created).
struct BoardUpsert {
  LoopTask task;
  bool updated = false;
};

// The distinct remote ids of the tasks; tasks without one add nothing.
std::set<std::string> remote_ids(std::vector<LoopTask> tasks);

// The loop tasks of one repository, in `<repo>/.zelk/a2a/`. Making one touches
// no file. Failures are errors whose message is the text to show; file-system
// errors carry the reason "io", bad ids "invalid_input", unwritable records
// "invalid_data".
//
// Every time the graph stamps or judges (creation and update times, a lease's
// start and expiry, whether a lease has lapsed) comes from the clock it was
// made with, the caller's.
class LoopGraph {
 public:
  static LoopGraph at(const stdfs::path& repo_root, Clock clock);
  const stdfs::path& dir() const { return dir_; }

  Result<void> ensure_dir() const;
  // All readable tasks with their leases overlaid, oldest first; never fails.
  std::vector<LoopTask> list() const;
  std::unordered_map<std::string, LoopTask> index() const;
  // The id named by a full id, a short id or a prefix naming exactly one task.
  std::optional<std::string> resolve_id(std::string_view query) const;
  std::optional<LoopTask> get(std::string_view query) const;
  // Writes the task file, then brings the lease file in line with `task.lease`:
  // the copy as given, whatever was stored. A change to a stored task goes
  // through `update`, which reads it under the lock.
  Result<void> save(const LoopTask& task) const;
  // Reads the task the query names under the graph's lock, lets `change`
  // edit that copy and writes the result before the lock goes: the task file
  // when the record changed, the lease file only when the lease did. A
  // refusal by `change` writes nothing and is returned. Returns the task as
  // it stands after the update.
  Result<LoopTask> update(std::string_view query, const std::function<Result<void>(LoopTask&)>& change) const;
  Result<LoopTask> create(std::string title, std::string input, std::string priority, std::string kind,
                          std::vector<std::string> depends_on, std::optional<std::string> acceptance_criteria,
                          std::optional<std::string> agent_kind, std::vector<std::string> tags) const;
  // "task <query> not found" when the query names no task.
  Result<void> set_parent(std::string_view query, std::string_view parent) const;
  Result<LoopTask> set_status(std::string_view query, std::string_view status) const;
  Result<LoopTask> set_crew(std::string_view query, std::optional<std::string> crew) const;
  Result<LoopTask> add_dep(std::string_view query, std::string_view dep_query) const;

  // Writes the task file only, without the lease.
  static Result<void> write_body(const stdfs::path& dir, const LoopTask& task);
  // Replaces one file through a temporary file beside it and a rename.
  static Result<void> write_atomic(const stdfs::path& path, std::string_view bytes);

  // Lays the lease file of the task over it; a missing or damaged file changes nothing.
  static void overlay_lease(const stdfs::path& dir, LoopTask& task);

  // Moves a "draft" or "planned" task that the execution gate admits to "submitted".
  Result<LoopTask> offer(std::string_view query) const;

  // Brings one board task in: updates the first listed task whose
  // "board_task_id" is the board id, or creates one.
  Result<BoardUpsert> upsert_from_board(BoardTaskImport board) const;

  // Gives "working" tasks of the scope whose lease is missing or stale back to
  // the queue; returns their ids in list order.
  std::vector<std::string> reclaim_stale_in(const RunScope& scope) const;
  std::vector<std::string> reclaim_stale() const;

  // The lease protocol. `ttl` is in seconds; values below 1 count as 1.
  Result<LoopTask> claim(std::string_view query, std::string_view holder, std::int64_t ttl) const;
  Result<LoopTask> renew(std::string_view query, std::string_view holder, std::int64_t ttl) const;
  Result<LoopTask> complete(std::string_view query, std::optional<std::string> commit,
                            std::optional<Json> result) const;
  Result<LoopTask> complete_as(std::string_view query, std::string_view holder, std::optional<std::string> commit,
                               std::optional<Json> result) const;
  Result<LoopTask> fail(std::string_view query, std::string_view error_message) const;
  Result<LoopTask> fail_as(std::string_view query, std::string_view holder, std::string_view error_message) const;
  Result<void> verify_holder(std::string_view query, std::string_view holder) const;
  static Result<void> verify_holder_of(const LoopTask& task, std::string_view holder);
  // `<dir>/<id>.lease.json`; refuses ids that are no plain file-name stem.
  static Result<stdfs::path> lease_path_for(const stdfs::path& dir, std::string_view id);
  // Removes every `depends_on` entry equal to `dep`.
  Result<LoopTask> rm_dep(std::string_view query, std::string_view dep) const;

  // Pausing takes a task that is neither paused nor terminal out of the queue
  // and out of its worker's hands (the lease goes); resuming puts a paused
  // task back as "submitted". Any other status comes back unchanged, unwritten.
  Result<LoopTask> pause(std::string_view query) const;
  Result<LoopTask> resume(std::string_view query) const;
  // The same for every matching task, in list order; returns the ids changed.
  std::vector<std::string> pause_scope(const RunScope& scope) const;
  std::vector<std::string> resume_scope(const RunScope& scope) const;

 private:
  LoopGraph(stdfs::path dir, Clock clock) : dir_(std::move(dir)), clock_(std::move(clock)) {}
  std::int64_t now() const { return unix_seconds(clock_); }
  // A task id no file of the directory uses yet; the caller holds the lock.
  Result<std::string> unused_id() const;
  // Gives a task read under the lock its final status, drops its lease and writes it.
  Result<LoopTask> finish(const LoopTask& before, const std::string& status, std::optional<std::string> commit,
                          std::optional<Json> result, std::optional<std::string> error_message) const;

  stdfs::path dir_;
  Clock clock_;
};

}  // namespace zelk_loop
