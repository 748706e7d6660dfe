/*
 * Stores tasks in two places behind one interface: a card is a JSON file of its own, and other
 * tasks are rows of the shared board file, converted to the same Task on reading and merged back
 * on saving. The record tables near the top define how tasks and comments read from and write to
 * JSON, and keys they do not know travel along in `extra`. Each change to an existing task goes
 * through locked_change, which takes the task's lock and then the board lock, reads, applies,
 * stamps and saves. Reads take no lock. Comments on rows live in a separate file, which comments()
 * merges with those in the task.
 */
#include "board/task_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "board/board.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"
#include "zelk/repo.hpp"
#include "zelk/text.hpp"
#include "zelk/time.hpp"
#include "zelk/uuid.hpp"
#include "zelk_loop/board_card.hpp"
#include "zelk_loop/board_file.hpp"

namespace zelk::board {

namespace stdfs = std::filesystem;
using json::Need;
using json::Node;

namespace {

// The order must match the values of TaskStatus: read_status casts an index here to the enum and
// status_name indexes with the enum. Moving a name alone would change the meaning of stored tasks.
constexpr std::array<std::string_view, 5> kStatusNames = {"open", "in_progress", "blocked", "done", "cancelled"};

// ---- records -------------------------------------------------------------

// A status is null (none), one of the five names, or an object whose one key
// is a name and whose value is null.
Result<std::optional<TaskStatus>> read_status(const Node& n) {
  if (n.kind == Node::Kind::Null) return std::optional<TaskStatus>();
  auto index_of = [](std::string_view name) -> std::optional<TaskStatus> {
    for (std::size_t i = 0; i < kStatusNames.size(); ++i)
      if (kStatusNames[i] == name) return static_cast<TaskStatus>(i);
    return std::nullopt;
  };
  if (n.kind == Node::Kind::String) {
    auto name = json::as_variant(n, kStatusNames);
    if (!name) return std::unexpected(name.error());
    return index_of(*name);
  }
  if (n.kind == Node::Kind::Object && n.members.size() == 1 && n.members[0].second.kind == Node::Kind::Null)
    if (auto s = index_of(n.members[0].first)) return std::optional(*s);
  return std::unexpected(json::invalid_type(n, "enum TaskStatusWrapper"));
}

// An absent status is written as null, which read_status takes back as absent, so a rewrite does
// not turn it into "open".
struct StatusJson {
  Json operator()(const std::optional<TaskStatus>& s) const {
    return s ? Json(std::string(status_name(*s))) : Json(nullptr);
  }
};

struct CommentsJson {
  Json operator()(const std::vector<Comment>& list) const {
    Json out = Json::array();
    for (const Comment& c : list) out.push_back(comment_json(c));
    return out;
  }
};

// A comment: an object with author, at and body, or the array of the three.
const json::Record<Comment>& comment_record() {
  static const json::Record<Comment> record{
      {.type_name = "struct Comment", .array_form = true},
      {json::field("author", &Comment::author, json::as_text, Need::required),
       json::field("at", &Comment::at, json::as_i64, Need::required),
       json::field("body", &Comment::body, json::as_text, Need::required)}};
  return record;
}

Result<Comment> comment_of(const Node& n) { return comment_record().read(n); }

Result<std::vector<Comment>> comments_of(const Node& n) { return json::as_list(n, comment_of); }

// Just id, title, created_at and updated_at are required; a file without one of them does not read
// as a task. A new field must be added here, or its key ends up in `extra` and the struct member
// stays at its default.
const json::Record<Task>& task_record() {
  static const json::Record<Task> record{
      {.type_name = "struct Task"},
      {
          json::field("id", &Task::id, json::as_text, Need::required),
          json::field("title", &Task::title, json::as_text, Need::required),
          json::field("body", &Task::body, json::as_text),
          json::field("status", &Task::status, read_status, Need::optional, StatusJson{}),
          json::field("priority", &Task::priority, json::as_text),
          json::field("author", &Task::author, json::as_text),
          json::nullable("assignee", &Task::assignee, json::as_text),
          json::nullable("claimed_by", &Task::claimed_by, json::as_text),
          json::field("labels", &Task::labels, json::text_list),
          json::field("created_at", &Task::created_at, json::as_i64, Need::required),
          json::field("updated_at", &Task::updated_at, json::as_i64, Need::required),
          json::field("comments", &Task::comments, comments_of, Need::optional, CommentsJson{}),
          json::nullable("linked_pr", &Task::linked_pr, json::as_text),
          json::nullable("linked_branch", &Task::linked_branch, json::as_text),
          json::field("sequence_id", &Task::sequence_id, json::as_u64),
      }};
  return record;
}

// Keys the record does not know are kept in `extra`, and task_json writes them out again, so a
// change made here does not strip what another program stored. If such a key is repeated, the last
// value wins.
Result<Task> task_of(const Node& node) {
  Task task;
  auto read = task_record().read_into(node, task, [&](const std::string& key, const Node& value) {
    task.extra.insert_or_assign(key, json::to_json(value));
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return task;
}

// ---- ids and files -------------------------------------------------------

// An id becomes a file name of the task directory (`<id>.json`, `<id>.lock`),
// so one that could reach another directory, or none, names no task.
bool names_a_file(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  // The length 3 is needed because the set includes a NUL, at which a plain string literal would
  // end. "a/b" and "a\b" are refused, while a dot inside a name, as in "a.b", is allowed.
  return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::unexpected<Error> not_found(std::string_view id) {
  return fail(fmt::format("task {} not found", id), Reason::not_found);
}

// The per-task lock file, removed when the change it guards is over.
class TaskLock {
 public:
  explicit TaskLock(stdfs::path path) : path_(std::move(path)) {}
  // The source is cleared explicitly, since a moved-from path has no promised value; a leftover
  // path would let its destructor remove a lock still in use.
  TaskLock(TaskLock&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TaskLock(const TaskLock&) = delete;
  TaskLock& operator=(const TaskLock&) = delete;
  TaskLock& operator=(TaskLock&&) = delete;
  ~TaskLock() {
    // Ignored: a lock that is already gone (broken as stale) is released.
    if (!path_.empty()) ::unlink(path_.c_str());
  }

 private:
  stdfs::path path_;
};

// Creates `<id>.lock` exclusively. An existing lock older than the stale age
// is removed and the creation tried again at once; a younger one (or one
// stamped in the future, or one that cannot be removed) is waited for until
// the deadline.
Result<TaskLock> take_task_lock(const stdfs::path& path, std::string_view id, const TaskStore::LockTiming& timing,
                                const TaskStore::Clock& clock) {
  // The waiting time runs on the steady clock, so setting the system time does not stretch or cut
  // it. The age of a lock needs the wall clock, because it is compared with a file time.
  const auto deadline = std::chrono::steady_clock::now() + timing.deadline;
  for (;;) {
    // O_EXCL lets one creator win, and it fails on a symbolic link instead of following it.
    const int fd = fs::open_retry(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      // The file's existence is the lock, not an open descriptor, so the descriptor was closed at
      // once. A process that dies here leaves the file behind, which is why the stale age below
      // exists.
      return TaskLock(path);
    }
    // Saved before another call can overwrite errno. Errors other than "exists" will not pass by
    // waiting and are returned.
    const int err = errno;
    if (err != EEXIST) return fail(fmt::format("lock {}: {}", path.string(), fs::errno_text(err)));
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      const auto mtime = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                           std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
      // With a stale age of 30 seconds, a lock stamped 31 seconds ago is removed, and one of
      // exactly 30 is still waited for. A stamp in the future gives a negative age and so is not
      // stale. If lstat fails, perhaps because the holder has just finished, the loop simply polls
      // again.
      if (clock() - mtime > timing.stale && ::unlink(path.c_str()) == 0) continue;
    }
    // Checked after an attempt, so even a deadline of zero tries once.
    if (std::chrono::steady_clock::now() >= deadline)
      return fail(fmt::format("task {} is locked by another writer", id), Reason::timed_out);
    std::this_thread::sleep_for(timing.poll);
  }
}

std::string rfc3339_now(const TaskStore::Clock& clock) {
  const auto t = std::chrono::time_point_cast<std::chrono::nanoseconds>(clock());
  return time::format_rfc3339(time::TimePoint(t.time_since_epoch()), time::Digits::autosi, false);
}

}  // namespace

// ---- records, public -----------------------------------------------------

std::string_view status_name(TaskStatus status) { return kStatusNames[static_cast<std::size_t>(status)]; }

// Case is ignored and some other spellings are accepted: "WIP" gives in_progress and "Closed"
// gives done. Spaces are not trimmed, so " done" is unknown and gives nullopt. This is for typed
// words; stored files go through read_status, which takes the five exact names.
std::optional<TaskStatus> parse_status(std::string_view word) {
  const std::string w = text::to_lower(word);
  if (w == "open") return TaskStatus::open;
  if (w == "wip" || w == "in_progress" || w == "in-progress") return TaskStatus::in_progress;
  if (w == "blocked") return TaskStatus::blocked;
  if (w == "done" || w == "closed" || w == "complete" || w == "completed") return TaskStatus::done;
  if (w == "canceled" || w == "cancelled") return TaskStatus::cancelled;
  return std::nullopt;
}

Result<Task> read_task(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  return task_of(*node);
}

// Goes through the same node form as parsed text, so a value in memory meets the same checks as a
// file.
Result<Task> read_task_value(const Json& value) { return task_of(json::from_json(value)); }

Result<Comment> read_comment(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  return comment_of(*node);
}

// Known fields come from the struct. The check keeps an `extra` entry that bears the name of a
// known field from overwriting the typed value.
Json task_json(const Task& task) {
  Json j = task_record().write(task);
  for (const auto& [key, value] : task.extra)
    if (!task_record().knows(key)) j[key] = value;
  return j;
}

Json comment_json(const Comment& comment) { return comment_record().write(comment); }

// ---- the store -----------------------------------------------------------

TaskStore::TaskStore(stdfs::path root, Clock clock, LockTiming timing)
    : root_(std::move(root)), dir_(repo::Layout(root_).board_tasks()), clock_(std::move(clock)), timing_(timing) {}

TaskStore TaskStore::at(stdfs::path root, Clock clock, LockTiming timing) {
  return TaskStore(std::move(root), std::move(clock), timing);
}

std::int64_t TaskStore::now_seconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock_().time_since_epoch()).count();
}

// The row is turned into card text and read back with read_task, so rows and card files pass one
// set of rules. A row that does not encode or read gives nullopt. `now` is handed to the
// conversion, so list() can use one time for all its rows.
std::optional<Task> TaskStore::row_to_task(const Json& row, std::int64_t now) {
  const zelk_loop::Card card = zelk_loop::row_into_card(row, std::nullopt, now);
  auto text = zelk_loop::card_file_text(card);
  if (!text) return std::nullopt;
  auto task = read_task(*text);
  if (!task) return std::nullopt;
  return std::move(*task);
}

// The kind of id decides where to look: a card id is sought in its file alone, with no fallback to
// the rows, and another id in the rows, where the first match counts. Missing, unreadable and
// malformed tasks all come back as nullopt.
std::optional<Task> TaskStore::get(std::string_view id) const {
  // Must come first, because the id is joined into a path below.
  if (!names_a_file(id)) return std::nullopt;
  if (zelk_loop::is_card_id(id)) {
    auto text = fs::read_file(dir_ / (std::string(id) + ".json"));
    if (!text) return std::nullopt;
    auto task = read_task(*text);
    if (!task) return std::nullopt;
    return std::move(*task);
  }
  for (const Json& row : zelk_loop::read_rows(root_)) {
    if (!row.is_object()) continue;
    auto it = row.find("id");
    if (it != row.end() && it->is_string() && it->get<std::string>() == id) return row_to_task(row, now_seconds());
  }
  return std::nullopt;
}

// Card files that cannot be read or parsed are left out without an error, as are rows that do not
// convert. A missing directory just gives no cards, and the rows are still read.
std::vector<Task> TaskStore::list() const {
  auto newest_first = [](const Task& a, const Task& b) { return a.updated_at > b.updated_at; };
  std::vector<Task> tasks;
  std::error_code ec;
  stdfs::directory_iterator it(dir_, ec);
  if (!ec) {
    for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      if (it->path().extension() != ".json") continue;
      auto text = fs::read_file(it->path());
      if (!text) continue;
      if (auto task = read_task(*text)) tasks.push_back(std::move(*task));
    }
  }
  std::stable_sort(tasks.begin(), tasks.end(), newest_first);
  std::set<std::string> card_ids;
  for (const Task& t : tasks) card_ids.insert(t.id);
  const std::int64_t now = now_seconds();
  for (const Json& row : zelk_loop::read_rows(root_)) {
    auto task = row_to_task(row, now);
    // A card file wins over a row with the same id. The ids compared are those inside the files,
    // not the file names.
    if (!task || task->id.empty() || card_ids.contains(task->id)) continue;
    tasks.push_back(std::move(*task));
  }
  // On equal times cards stay ahead of rows, because the sort is stable and the cards were added
  // first.
  std::stable_sort(tasks.begin(), tasks.end(), newest_first);
  return tasks;
}

// Takes no lock itself. For a row the whole row list is read, changed and written back, so a
// caller without the board lock could drop another writer's change; locked_change calls this with
// both locks held.
Result<void> TaskStore::save(const Task& task) const {
  if (!names_a_file(task.id)) return not_found(task.id);
  if (zelk_loop::is_card_id(task.id)) {
    if (auto made = fs::create_directories(dir_); !made) return std::unexpected(made.error());
    return fs::write_bytes(dir_ / (task.id + ".json"), json::dump_pretty(task_json(task)),
                           fs::WriteOptions{.mode = std::nullopt, .create_dirs = false});
  }
  // Encoded before the rows are read, so a task that does not fit the card form fails with nothing
  // written.
  auto card = zelk_loop::read_card(json::dump(task_json(task)));
  if (!card) return fail("task does not encode as a card", Reason::invalid_data);
  std::vector<Json> rows = zelk_loop::read_rows(root_);
  for (Json& row : rows) {
    if (!row.is_object()) continue;
    auto it = row.find("id");
    if (it == row.end() || !it->is_string() || it->get<std::string>() != task.id) continue;
    // The row is changed in place, so its position on the board stays the same.
    zelk_loop::merge_card_into_row(*card, row, now_seconds());
    return zelk_loop::write_rows(root_, rows);
  }
  // A row that is not there is reported rather than added: saving does not create rows.
  return not_found(task.id);
}

Result<Task> TaskStore::create(const std::string& title, const std::string& body, const std::string& priority,
                               const std::string& author, const std::vector<std::string>& labels) const {
  // Under the board lock: a writer of the whole board removes the card files
  // it did not read, so a card must not appear between its read and write.
  auto board = lock_board(root_);
  if (!board) return std::unexpected(board.error());
  Task task;
  task.title = title;
  task.body = body;
  task.status = TaskStatus::open;
  task.priority = priority;
  task.author = author;
  task.labels = labels;
  // One clock reading for both, so a fresh task has equal times.
  task.created_at = task.updated_at = now_seconds();
  // An id is "T-" and the first eight hex digits of a UUID, such as "T-3f2a9c10", and can already
  // be taken. no_replace makes the write itself fail with Reason::exists in that case, so there is
  // no gap between checking and writing, and another id is tried, up to eight in all. Other errors
  // end the loop at once.
  for (int attempt = 0; attempt < 8; ++attempt) {
    task.id = "T-" + uuid::v4().substr(0, 8);
    auto made = fs::write_bytes(dir_ / (task.id + ".json"), json::dump_pretty(task_json(task)),
                                fs::WriteOptions{.mode = std::nullopt, .create_dirs = false, .follow_links = false, .no_replace = true});
    if (made) return task;
    if (made.error().reason != Reason::exists) return std::unexpected(made.error());
  }
  return fail("couldn't mint a unique task id", Reason::exists);
}

// The single path for changing an existing task. The task is read after both locks are held, so
// `change` sees the latest state, for instance a claim made while this call waited. When `change`
// returns an error nothing is saved and the error goes back unchanged.
Result<Task> TaskStore::locked_change(std::string_view id, const std::function<Result<void>(Task&)>& change) const {
  if (!names_a_file(id)) return not_found(id);
  // The lock file is created in this directory before lock_board runs, so the directory has to
  // exist by now.
  if (auto made = fs::create_directories(dir_); !made) return std::unexpected(made.error());
  auto lock = take_task_lock(dir_ / (std::string(id) + ".lock"), id, timing_, clock_);
  if (!lock) return std::unexpected(lock.error());
  // Taken second, so waiting for one busy task does not hold up the whole board. Code that needs
  // both locks must keep this order, or two writers could each wait for the other. On return the
  // board lock is released first and the task's lock file removed after it.
  auto board = lock_board(root_);
  if (!board) return std::unexpected(board.error());
  std::optional<Task> task = get(id);
  if (!task) return not_found(id);
  if (auto changed = change(*task); !changed) return std::unexpected(changed.error());
  // Stamped even if `change` altered nothing, as when an agent claims its own task again.
  task->updated_at = now_seconds();
  if (auto saved = save(*task); !saved) return std::unexpected(saved.error());
  return std::move(*task);
}

// Allows a move from any status to any other and leaves the claim as it is.
Result<Task> TaskStore::set_status(std::string_view id, TaskStatus status) const {
  return locked_change(id, [&](Task& t) -> Result<void> {
    t.status = status;
    return {};
  });
}

Result<Task> TaskStore::claim(std::string_view id, const std::string& agent) const {
  return locked_change(id, [&](Task& t) -> Result<void> {
    // Claiming again under the same name succeeds; another holder gives Reason::exists. The check
    // runs under the locks, so of two agents claiming at once the second sees the first one's
    // claim.
    if (t.claimed_by && *t.claimed_by != agent)
      return fail(fmt::format("task {} already claimed by {}", t.id, *t.claimed_by), Reason::exists);
    t.claimed_by = agent;
    // Only an open task, or one without a status, moves to in_progress; a blocked or done task
    // keeps its status when claimed.
    if (!t.status || *t.status == TaskStatus::open) t.status = TaskStatus::in_progress;
    return {};
  });
}

Result<Task> TaskStore::unclaim(std::string_view id) const {
  return locked_change(id, [&](Task& t) -> Result<void> {
    t.claimed_by.reset();
    // Reverses what claim() did to the status; blocked, done and cancelled stay. No claimant is
    // asked for, so a task can be released by someone other than its holder.
    if (t.status == TaskStatus::in_progress) t.status = TaskStatus::open;
    return {};
  });
}

// An empty optional clears the assignee; the status and the claim are not touched.
Result<Task> TaskStore::assign(std::string_view id, const std::optional<std::string>& assignee) const {
  return locked_change(id, [&](Task& t) -> Result<void> {
    t.assignee = assignee;
    return {};
  });
}

Result<Task> TaskStore::link(std::string_view id, const std::optional<std::string>& pr,
                             const std::optional<std::string>& branch) const {
  return locked_change(id, [&](Task& t) -> Result<void> {
    // A missing argument means "leave it", so a link can be replaced here but not removed.
    if (pr) t.linked_pr = pr;
    if (branch) t.linked_branch = branch;
    return {};
  });
}

// Rewrites the whole comment file with one entry added and its other keys kept. It relies on the
// locks of locked_change, since a second writer between the read and the write would lose its
// comment.
Result<void> TaskStore::append_row_comment(const Task& task, const std::string& author, const std::string& body) const {
  const stdfs::path file = repo::Layout(root_).task_comments();
  // A file that does not exist yet starts as an empty object; any other read error stops below,
  // because writing then would wipe comments that are merely unreadable.
  Json doc = Json::object();
  auto text = fs::read_file(file);
  if (text) {
    auto parsed = json::parse(*text);
    // The file is the desktop tracker's too: one that does not read as an
    // object of comments is left as it is rather than replaced by this one.
    if (!parsed || !parsed->is_object())
      return fail(fmt::format("comment file {} is not a JSON object; it is not replaced", file.string()),
                  Reason::invalid_data);
    doc = std::move(*parsed);
  } else if (text.error().reason != Reason::not_found) {
    return fail(fmt::format("comment file {} cannot be read ({}); it is not replaced", file.string(),
                            text.error().message));
  }
  auto list = doc.find("comments");
  if (list != doc.end() && !list->is_array())
    return fail(fmt::format("comment file {} holds no list of comments; it is not replaced", file.string()),
                Reason::invalid_data);
  const std::string now = rfc3339_now(clock_);
  Json entry = Json::object();
  entry["id"] = "cmt_" + uuid::v4();
  entry["task_id"] = task.id;
  entry["parent_comment_id"] = nullptr;
  entry["author_handle"] = author;
  entry["body"] = body;
  entry["created_at"] = now;
  entry["updated_at"] = now;
  // `list` is still valid here, as `doc` has not changed since the lookup. Without a "comments"
  // key the list is created with this entry in it.
  if (list == doc.end()) doc["comments"] = Json::array({std::move(entry)});
  else list->push_back(std::move(entry));
  return fs::write_json_pretty(file, doc, fs::WriteOptions{.mode = std::nullopt, .create_dirs = false});
}

Result<Task> TaskStore::comment(std::string_view id, const std::string& author, const std::string& body) const {
  return locked_change(id, [&](Task& t) -> Result<void> {
    // A card carries its comments in its own file, written by the save that follows. For a row the
    // entry goes to the comment file, and locked_change then saves the row with its new
    // updated_at. The task returned for a row does not include the new entry; comments() finds it.
    if (zelk_loop::is_card_id(t.id)) {
      t.comments.push_back(Comment{author, now_seconds(), body});
      return {};
    }
    return append_row_comment(t, author, body);
  });
}

// Starts with the comments in the task and adds the entries of the comment file whose task_id
// matches. A comment file that is missing or does not parse adds nothing, and the task's own
// comments are still returned.
std::vector<Comment> TaskStore::comments(std::string_view id) const {
  std::vector<Comment> out;
  if (auto task = get(id)) out = task->comments;
  auto text = fs::read_file(repo::Layout(root_).task_comments());
  if (!text) return out;
  auto doc = json::parse(*text);
  if (!doc) return out;
  if (doc->is_object())
    if (auto list = doc->find("comments"); list != doc->end() && list->is_array())
      for (const Json& entry : *list) {
        if (!entry.is_object()) continue;
        auto tid = entry.find("task_id");
        if (tid == entry.end() || !tid->is_string() || tid->get<std::string>() != id) continue;
        Comment c;
        auto author = entry.find("author_handle");
        // An entry with a missing or non-text author is kept under "unknown" rather than skipped.
        c.author = author != entry.end() && author->is_string() ? author->get<std::string>() : "unknown";
        auto at = entry.find("created_at");
        if (at != entry.end() && at->is_string())
          c.at = time::parse_rfc3339_seconds(at->get<std::string>()).value_or(0);
        auto body = entry.find("body");
        c.body = body != entry.end() && body->is_string() ? body->get<std::string>() : "";
        out.push_back(std::move(c));
      }
  // Oldest first, by whole seconds. Within one second the task's own comments stay ahead of those
  // from the file, which keep their file order.
  std::stable_sort(out.begin(), out.end(), [](const Comment& a, const Comment& b) { return a.at < b.at; });
  return out;
}

}  // namespace zelk::board
