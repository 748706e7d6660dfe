/*
 * Stores and answers the tasks of one board that all linked worktrees of a repository share.
 * `board_root` turns a directory into the root the other calls expect and, the first time a
 * process meets that root, imports boards left in its linked worktrees. Creating and updating
 * check their input, take the board lock, read all rows, change them in memory and write the whole
 * board back, so the lock must span the read and the write. Looking up and listing take no board
 * lock here. Rows stay loose JSON throughout, so readers supply a fallback for members that are
 * missing or of another type.
 */
#include "board/board.hpp"

#include <git2.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <charconv>
#include <nlohmann/json.hpp>

#include "zelk/repo.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/time.hpp"
#include "zelk/uuid.hpp"
#include "zelk_loop/board_file.hpp"

namespace zelk::board {

namespace {

// The order here is the order in which error messages list the choices. Only new values are
// checked against these lists; a row already on the board may hold something else, which the
// readers must tolerate.
constexpr std::string_view kStatuses[] = {"backlog", "todo", "in_progress", "in_review", "done", "cancelled"};
constexpr std::string_view kPriorities[] = {"urgent", "high", "medium", "low", "none"};

stdfs::path tasks_dir(const stdfs::path& root) { return zelk::repo::Layout(root).board_tasks(); }

template <std::size_t N>
std::string joined(const std::string_view (&list)[N]) {
  std::string out;
  for (auto s : list) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

template <std::size_t N>
bool one_of(const std::string_view (&list)[N], std::string_view v) {
  // The comparison is exact, so "Done" or " done" is refused where "done" passes.
  return std::find(std::begin(list), std::end(list), v) != std::end(list);
}

// The cast matters because `std::isspace` is undefined for negative values, which bytes above 127
// become where `char` is signed. Text of nothing but whitespace comes back empty, and callers use
// that as their test for blank input.
std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// The stamp of a row created or changed at `now`: UTC, whole seconds.
std::string stamp(TimePoint now) { return time::format_rfc3339(now, time::Digits::secs, true); }

// The loop library's clock standing still at the caller's time, for the cards
// it reads and writes on the board's behalf.
zelk_loop::Clock at_time(TimePoint now) {
  // The time is captured by value, so the clock stays valid after this call returns.
  return [now] { return now; };
}

// Zero stands for "no number": a missing member, a negative, a fraction or a string such as "12"
// all give it. Callers must therefore never match a row on 0.
std::uint64_t seq_of(const Json& row) {
  auto it = row.find("sequence_id");
  if (it == row.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() > 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

// A ZELK number: "ZELK-" or "zelk-" (with at least five characters in all),
// then an optional "+" and decimal digits.
std::optional<std::uint64_t> seq_reference(std::string_view ref) {
  // "ZELK-12", "zelk-12", "+12" and "12" all give 12. "Zelk-12" gives nothing, because its prefix
  // stays on and fails the digit check below.
  if (ref.size() >= 5 && (ref.starts_with("ZELK-") || ref.starts_with("zelk-"))) ref.remove_prefix(5);
  if (!ref.empty() && ref.front() == '+') ref.remove_prefix(1);
  if (ref.empty() || !std::all_of(ref.begin(), ref.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(ref.data(), ref.data() + ref.size(), v);
  // Only digits get this far, so what can still fail is the range: 18446744073709551616, one above
  // the 64-bit maximum, is treated as no reference at all.
  if (ec != std::errc() || p != ref.data() + ref.size()) return std::nullopt;
  return v;
}

std::string state_of(const Json& row) {
  // A stored state wins over the status, so code that changes the status has to change both. A row
  // with neither counts as "unstarted".
  if (auto s = json::string_member(row, "state_id"); s && !s->empty()) return *s;
  return status_to_state_id(json::string_member(row, "status").value_or(""));
}

// Index of the row a reference names, or an error for an ambiguous number.
Result<std::optional<std::size_t>> find_row(const std::vector<Json>& rows, std::string_view reference) {
  std::string ref = trim(reference);
  // Ids are tried before numbers, so a full id always reaches its row even if it could also be
  // read as a number.
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].is_object() && json::string_member(rows[i], "id") == ref) return std::optional(i);
  auto seq = seq_reference(ref);
  // Rows without a number report 0, so letting "0" through would match every one of them. The
  // empty optional means "not found", which is a success here; the error is kept for ambiguity.
  if (!seq || *seq == 0) return std::optional<std::size_t>();
  // All matches are gathered instead of stopping at the first, so that a number held by two rows
  // is reported with both ids and no row is picked silently.
  std::vector<std::size_t> hits;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].is_object() && seq_of(rows[i]) == *seq) hits.push_back(i);
  if (hits.empty()) return std::optional<std::size_t>();
  if (hits.size() == 1) return std::optional(hits[0]);
  std::string ids;
  for (auto i : hits) {
    if (!ids.empty()) ids += ", ";
    ids += json::string_member(rows[i], "id").value_or("?");
  }
  return fail(fmt::format("'{}' is ambiguous — it matches {} tasks ({}). Two tasks share that ZELK number; address "
                          "the one you mean by its full id.",
                          ref, hits.size(), ids));
}

// Turns a number into the id of the first row that matches, so links between tasks are stored as
// ids. Text that is not a number, or that matches no row, is returned trimmed but otherwise as
// given, so this never fails.
std::string resolve_ref(const std::vector<Json>& rows, const std::string& given) {
  std::string t = trim(given);
  if (auto seq = seq_reference(t)) {
    for (const Json& r : rows)
      if (r.is_object() && (json::string_member(r, "id") == t || (*seq != 0 && seq_of(r) == *seq)))
        return json::string_member(r, "id").value_or(t);
  }
  return t;
}

}  // namespace

// Callers keep the returned lock in a local variable until their last write is done. Code that
// already holds it calls `create_locked`, not `create_task`, which would ask for it again.
Result<fs::FileLock> lock_board(const stdfs::path& root) {
  if (auto made = fs::create_directories(tasks_dir(root)); !made) return std::unexpected(made.error());
  return fs::FileLock::acquire(zelk::repo::Layout(root).board_lock());
}

stdfs::path main_root(const stdfs::path& dir) {
  // libgit2 has to be initialised before any other call into it.
  git::init();
  git_repository* raw = nullptr;
  // With no flags set, libgit2 also searches the parent directories, so a path deep inside a
  // checkout works. Outside a repository the directory itself becomes the root.
  if (git_repository_open_ext(&raw, dir.c_str(), 0, nullptr) != 0) return dir;
  git::Repository repo(raw);
  // Linked worktrees share one common directory, which is what leads them to the same board: from
  // a worktree at /w/feat whose common directory is /r/.git/, the answer is /r.
  if (const char* common = git_repository_commondir(raw)) {
    stdfs::path c(common);
    // A path ending in a slash has an empty filename, so "/r/.git/" must become "/r/.git" before
    // the comparison below can match.
    if (!c.has_filename()) c = c.parent_path();
    if (c.filename() == ".git") return c.parent_path();
  }
  // Reached when the common directory is not named ".git", as in a submodule, whose data lies
  // under the parent's .git/modules. A bare repository has no working directory and falls through
  // to `dir`.
  if (const char* wd = git_repository_workdir(raw)) {
    stdfs::path p(wd);
    return p.has_filename() ? p : p.parent_path();
  }
  return dir;
}

std::string status_to_state_id(std::string_view status) {
  if (status == "backlog") return "backlog";
  if (status == "in_progress" || status == "in_review") return "started";
  if (status == "done") return "completed";
  if (status == "cancelled") return "cancelled";
  return "unstarted";
}

Json project_summary(const Json& row) {
  Json o = Json::object();
  const std::string id = json::string_member(row, "id").value_or("");
  o["id"] = id;
  std::uint64_t seq = seq_of(row);
  // A row without a number shows its id instead, so the reference can still be handed back to
  // `get_task`.
  o["ref"] = seq != 0 ? fmt::format("ZELK-{}", seq) : id;
  o["title"] = json::string_member(row, "title").value_or("");
  o["status"] = json::string_member(row, "status").value_or("");
  o["state"] = state_of(row);
  o["priority"] = json::string_member(row, "priority").value_or("none");
  Json assignees = Json::array();
  if (auto a = row.find("assignee_ids"); a != row.end() && a->is_array())
    for (const Json& v : *a)
      if (v.is_string()) assignees.push_back(v);
  // The single `assignee` member counts only when the list yields no string, so a row carrying
  // both forms does not name a person twice.
  if (assignees.empty())
    if (auto a = json::string_member(row, "assignee")) assignees.push_back(*a);
  o["assignees"] = std::move(assignees);
  // A missing member becomes null and is not left out, so every summary carries the same keys.
  auto opt = [&](const char* k) {
    const auto text = json::string_member(row, k);
    return text ? Json(*text) : Json(nullptr);
  };
  o["agent_assignee"] = opt("agent_assignee");
  o["worktree"] = opt("worktree");
  auto labels = row.find("labels");
  o["labels"] = labels == row.end() ? Json::array() : *labels;
  o["due_date"] = opt("due_date");
  o["updated_at"] = json::string_member(row, "updated_at").value_or("");
  return o;
}

// There are three outcomes: the full row, an empty optional when nothing matches, and an error
// when the number is ambiguous.
Result<std::optional<Json>> get_task(const stdfs::path& root, std::string_view reference, TimePoint now) {
  auto rows = zelk_loop::read_board(root, at_time(now));
  auto found = find_row(rows, reference);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<Json>();
  return std::optional<Json>(rows[**found]);
}

Json list_tasks(const stdfs::path& root, const std::optional<std::string>& status, std::uint64_t limit,
                TimePoint now) {
  std::vector<Json> out;
  // The filter compares states, not statuses, so asking for "in_review" also returns rows that are
  // "in_progress".
  const std::string want = status ? status_to_state_id(*status) : "";
  for (const Json& row : zelk_loop::read_board(root, at_time(now))) {
    if (!row.is_object()) continue;
    if (status && state_of(row) != want) continue;
    out.push_back(project_summary(row));
  }
  // Newest first. The stamps written here are UTC in whole seconds with a fixed layout, so
  // comparing them as text orders them by time. A row without a stamp has "" and sinks to the end,
  // and the stable sort keeps board order among equal stamps.
  std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
    return a["updated_at"].get<std::string>() > b["updated_at"].get<std::string>();
  });
  // The cut comes after the sort so that the newest rows survive it; a limit of 0 means no limit.
  if (limit != 0 && limit < out.size()) out.resize(limit);
  return Json(out);
}

namespace {

// Creates the row; the caller holds the board lock.
Result<Json> create_locked(const stdfs::path& root, const NewTask& task, TimePoint at) {
  std::string title = trim(task.title);
  if (title.empty()) return fail("`title` is required.");
  std::string status = task.status.value_or("todo");
  // Checked here as well as in `create_task`, because adopted rows arrive directly with whatever
  // their old file held.
  if (!one_of(kStatuses, status)) return fail(fmt::format("Invalid status '{}'. One of: {}", status, joined(kStatuses)));
  std::string priority = task.priority.value_or("medium");
  if (!one_of(kPriorities, priority))
    return fail(fmt::format("Invalid priority '{}'. One of: {}", priority, joined(kPriorities)));
  auto rows = zelk_loop::read_board(root, at_time(at));
  // Stays 0 when the counter file is missing, unreadable or holds no unsigned number; the rows
  // themselves then decide the next number.
  std::uint64_t next = 0;
  const stdfs::path meta = zelk::repo::Layout(root).board_meta();
  if (auto text = fs::read_file(meta))
    if (auto doc = json::parse(*text); doc && doc->is_object())
      if (auto n = doc->find("next_seq"); n != doc->end() && n->is_number_unsigned()) next = n->get<std::uint64_t>();
  std::uint64_t highest = 0;
  for (const Json& r : rows)
    if (r.is_object()) highest = std::max(highest, seq_of(r));
  // The counter is used only when it is ahead of the rows: with a highest number of 7 and a
  // counter of 12 the task gets 12, while with both at 12 it gets 13. An empty board without a
  // counter starts at 1.
  std::uint64_t number = std::max<std::uint64_t>(1, highest < next ? next : highest + 1);
  // The counter is saved before the row, so if the board write fails afterwards the number is
  // skipped and not handed out twice.
  if (auto w = fs::write_json_pretty(meta, Json{{"next_seq", number + 1}}); !w)
    return fail(fmt::format("write {}: {}", meta.string(), w.error().message), Reason::io);

  const std::string now = stamp(at);
  // Blank text is stored as null, the same as text that was not given.
  auto opt_trim = [](const std::optional<std::string>& v) {
    if (!v) return Json(nullptr);
    std::string t = trim(*v);
    return t.empty() ? Json(nullptr) : Json(t);
  };
  Json row = Json::object();
  row["id"] = "task_" + uuid::v4();
  row["sequence_id"] = number;
  row["title"] = title;
  row["description"] = task.description.value_or("");
  row["status"] = status;
  row["state_id"] = status_to_state_id(status);
  row["priority"] = priority;
  row["assignee_ids"] = Json::array();
  row["labels"] = Json::array();
  row["agent_assignee"] = task.agent_assignee ? Json(*task.agent_assignee) : Json(nullptr);
  row["worktree"] = opt_trim(task.worktree);
  row["objective"] = opt_trim(task.objective);
  Json steps = Json::array();
  for (const auto& s : task.steps) {
    std::string t = trim(s);
    if (t.empty()) continue;
    Json step = Json::object();
    step["text"] = t;
    step["done"] = false;
    steps.push_back(std::move(step));
  }
  row["steps"] = std::move(steps);
  Json deps = Json::array();
  // The rows do not yet include the new task, so references can only resolve to tasks that already
  // exist: "ZELK-12" is stored as the id of that row, or as typed if there is none.
  for (const auto& d : task.depends_on) deps.push_back(resolve_ref(rows, d));
  row["dependencies"] = std::move(deps);
  row["parent_id"] = task.parent ? Json(resolve_ref(rows, *task.parent)) : Json(nullptr);
  Json crew = opt_trim(task.crew);
  // The crew "main" is stored as null, so naming it and naming no crew give the same row.
  row["crew_id"] = (crew.is_string() && crew.get<std::string>() == "main") ? Json(nullptr) : crew;
  row["created_at"] = now;
  row["updated_at"] = now;
  rows.push_back(row);
  if (auto w = zelk_loop::write_board(root, rows, at_time(at)); !w) return std::unexpected(w.error());
  return row;
}

}  // namespace

Result<Json> create_task(const stdfs::path& root, const NewTask& task, TimePoint now) {
  // These checks run before the lock so that bad input fails at once, without waiting for another
  // process or creating the board directory.
  if (trim(task.title).empty()) return fail("`title` is required.");
  if (task.status && !one_of(kStatuses, *task.status))
    return fail(fmt::format("Invalid status '{}'. One of: {}", *task.status, joined(kStatuses)));
  if (task.priority && !one_of(kPriorities, *task.priority))
    return fail(fmt::format("Invalid priority '{}'. One of: {}", *task.priority, joined(kPriorities)));
  auto lock = lock_board(root);
  if (!lock) return std::unexpected(lock.error());
  return create_locked(root, task, now);
}

namespace {

// Guards the set of roots this process has already handled; hold it for every access to
// `adopted_roots`.
std::mutex g_adopted_mutex;
std::set<stdfs::path>& adopted_roots() {
  static std::set<stdfs::path> roots;
  return roots;
}

// True when `path` lies under `dir`, whole components compared, no links resolved.
bool lies_under(const stdfs::path& path, const stdfs::path& dir) {
  auto p = path.begin();
  // Comparing components keeps /a/bc from counting as being under /a/b, which a plain text prefix
  // would allow. A path equal to `dir` counts as under it.
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

// The linked worktrees of the repository at `root`: checkout name and path,
// those whose directory is gone left out.
std::vector<std::pair<std::string, stdfs::path>> linked_worktrees(const stdfs::path& root) {
  std::vector<std::pair<std::string, stdfs::path>> out;
  git_repository* raw = nullptr;
  // Without the no-search flag, a plain directory nested inside some other repository would yield
  // that repository's worktrees.
  if (git_repository_open_ext(&raw, root.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) return out;
  git::Repository repo(raw);
  git_strarray names{};
  if (git_worktree_list(&names, raw) != 0) return out;
  for (std::size_t i = 0; i < names.count; ++i) {
    git_worktree* wt = nullptr;
    if (git_worktree_lookup(&wt, raw, names.strings[i]) != 0) continue;
    const char* path = git_worktree_path(wt);
    stdfs::path p = path ? stdfs::path(path) : stdfs::path();
    // Drops a trailing slash, since the last component becomes the checkout name and would
    // otherwise be empty.
    if (!p.has_filename()) p = p.parent_path();
    std::error_code ec;
    if (!p.empty() && stdfs::is_directory(p, ec)) out.emplace_back(p.filename().string(), p);
    // The path text belongs to this handle, so it is freed only after `p` has taken its own copy.
    git_worktree_free(wt);
  }
  git_strarray_dispose(&names);
  return out;
}

// Moves each linked worktree's own board into the shared one. The legacy
// file is renamed first and its rows are read from the renamed copy, all
// under the board lock, so two processes never import one board twice.
void adopt_legacy_boards(const stdfs::path& root, TimePoint now) {
  // Listed before locking, so a repository without linked worktrees takes no lock and creates no
  // directory.
  const auto worktrees = linked_worktrees(root);
  if (worktrees.empty()) return;
  auto lock = lock_board(root);
  // Adoption is best effort: without the lock nothing is moved, and `board_root` still gives its
  // answer.
  if (!lock) return;
  const stdfs::path shared = zelk::repo::Layout(root).dir();
  for (const auto& [name, path] : worktrees) {
    const stdfs::path legacy = tasks_dir(path) / "tasks.json";
    std::error_code ec;
    // `symlink_status` looks at the link itself, so even a dangling link counts as present. A file
    // already inside the shared directory is not a separate board and is left alone.
    if (!stdfs::exists(stdfs::symlink_status(legacy, ec)) || lies_under(legacy, shared)) continue;
    // A file that cannot be read, parsed or holds no task list stays in place.
    auto text = fs::read_file(legacy);
    if (!text) continue;
    auto doc = json::parse(*text);
    // This first parse only decides whether the file may be renamed; the rows imported come from
    // the second read below.
    if (!doc || !doc->is_object() || !doc->contains("tasks") || !(*doc)["tasks"].is_array()) continue;
    const stdfs::path retired = tasks_dir(path) / "tasks.json.adopted";
    stdfs::rename(legacy, retired, ec);
    if (ec) continue;
    auto copy = fs::read_file(retired);
    if (!copy) continue;
    auto rows = json::parse(*copy);
    if (!rows || !rows->is_object() || !rows->contains("tasks") || !(*rows)["tasks"].is_array()) continue;
    for (const Json& row : (*rows)["tasks"]) {
      if (!row.is_object()) continue;
      auto title = json::string_member(row, "title");
      if (!title || trim(*title).empty()) continue;
      // Going through `NewTask` gives the row a fresh id and number from the shared board, so
      // numbers that two worktrees had both used cannot collide.
      NewTask t;
      t.title = trim(*title);
      t.description = json::string_member(row, "description");
      t.status = json::string_member(row, "status");
      t.priority = json::string_member(row, "priority");
      t.agent_assignee = json::string_member(row, "agent_assignee");
      t.objective = json::string_member(row, "objective");
      t.crew = json::string_member(row, "crew_id");
      // A row that names no worktree takes the checkout name, which keeps a trace of where the
      // task came from.
      t.worktree = json::string_member(row, "worktree").value_or(name);
      if (auto steps = row.find("steps"); steps != row.end() && steps->is_array())
        for (const Json& step : *steps)
          if (step.is_object())
            if (auto text_member = json::string_member(step, "text")) t.steps.push_back(*text_member);
      // Ignored: a row the board refuses is not imported, and the retired
      // copy beside the worktree keeps it.
      (void)create_locked(root, t, now);
    }
  }
}

}  // namespace

Result<Json> update_task(const stdfs::path& root, std::string_view reference, const TaskPatch& patch, TimePoint now) {
  if (patch.status && !one_of(kStatuses, *patch.status))
    return fail(fmt::format("Invalid status '{}'. One of: {}", *patch.status, joined(kStatuses)));
  if (patch.priority && !one_of(kPriorities, *patch.priority))
    return fail(fmt::format("Invalid priority '{}'. One of: {}", *patch.priority, joined(kPriorities)));
  auto lock = lock_board(root);
  if (!lock) return std::unexpected(lock.error());
  auto rows = zelk_loop::read_board(root, at_time(now));
  auto found = find_row(rows, reference);
  if (!found) return std::unexpected(found.error());
  if (!*found) return fail(fmt::format("No task matching '{}'", std::string(reference)));
  // A reference into `rows`, not a copy, so the edits below are part of what `write_board` saves.
  Json& row = rows[**found];
  if (patch.status) {
    // The two change together because readers prefer the stored state; a stale one would keep the
    // task under its old state in `list_tasks`.
    row["status"] = *patch.status;
    row["state_id"] = status_to_state_id(*patch.status);
  }
  if (patch.priority) row["priority"] = *patch.priority;
  using K = Change::Kind;
  // Both assignee forms are written because `project_summary` falls back to the single one when
  // the list is empty: clearing the list alone would bring the old name back. A change that is
  // neither set nor clear leaves the row as it was.
  if (patch.assignee.kind == K::set) {
    row["assignee"] = patch.assignee.value;
    row["assignee_ids"] = Json::array({patch.assignee.value});
  } else if (patch.assignee.kind == K::clear) {
    row["assignee"] = nullptr;
    row["assignee_ids"] = Json::array();
  }
  // Pairing each key with a pointer lets one loop apply both changes without copying them.
  for (auto [key, change] : {std::pair{"agent_assignee", &patch.agent_assignee}, std::pair{"worktree", &patch.worktree}}) {
    if (change->kind == K::set) row[key] = change->value;
    else if (change->kind == K::clear) row[key] = nullptr;
  }
  row["updated_at"] = stamp(now);
  Json copy = row;
  if (auto w = zelk_loop::write_board(root, rows, at_time(now)); !w) return std::unexpected(w.error());
  return copy;
}

stdfs::path board_root(const stdfs::path& dir, TimePoint now) {
  stdfs::path root = main_root(dir);
  bool first = false;
  {
    std::lock_guard guard(g_adopted_mutex);
    // `insert` reports true only for the first caller with this root, so each root is adopted at
    // most once per process. The mutex covers just this step and is released before the git and
    // file work begins.
    first = adopted_roots().insert(root).second;
  }
  if (first) adopt_legacy_boards(root, now);
  return root;
}

}  // namespace zelk::board
