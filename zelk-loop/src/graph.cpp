// The loop graph store: task files and lease files under `.zelk/a2a/`.

#include <algorithm>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "internal.hpp"
#include "zelk/fs.hpp"
#include "zelk/repo.hpp"
#include "zelk/text.hpp"
#include "zelk/uuid.hpp"
#include "zelk_loop/loop.hpp"

namespace zelk_loop {

using detail::io_error;

namespace {

// A task read from a file is usable only when its id can name its files.
std::optional<LoopTask> read_task_file(const stdfs::path& dir, const stdfs::path& file) {
  auto text = zelk::fs::read_file(file);
  if (!text) return std::nullopt;
  auto task = read_task(*text);
  // The id comes from the file's contents, not from its name, and must be checked before
  // overlay_lease builds a path from it.
  if (!task || !is_safe_task_id(task->id)) return std::nullopt;
  LoopGraph::overlay_lease(dir, *task);
  return std::move(*task);
}

bool entry_exists(const stdfs::path& path) {
  std::error_code ec;
  // The entry itself is examined, so a link with no target still counts as taking the name.
  return stdfs::exists(stdfs::symlink_status(path, ec));
}

// A lease file such as "t-1.lease.json" also has the extension ".json", so it has to be ruled out
// by its longer ending.
bool is_task_file_name(const std::string& name) {
  if (stdfs::path(name).extension() != ".json") return false;
  if (name == "_meta.json" || name.ends_with(".lease.json")) return false;
  return true;
}

Result<void> make_dir(const stdfs::path& dir) {
  if (auto made = zelk::fs::create_directories(dir); !made)
    return std::unexpected(io_error(fmt::format("create {}: {}", dir.string(), made.error().message)));
  return {};
}

}  // namespace

LoopGraph LoopGraph::at(const stdfs::path& repo_root, Clock clock) {
  return LoopGraph(zelk::repo::Layout(repo_root).loop_graph(), std::move(clock));
}

Result<void> LoopGraph::ensure_dir() const { return make_dir(dir_); }

// The directory is read afresh on each call. A missing directory gives no tasks, files that do not
// read as tasks are skipped, and the rest come oldest first.
std::vector<LoopTask> LoopGraph::list() const {
  std::vector<LoopTask> tasks;
  std::error_code ec;
  stdfs::directory_iterator it(dir_, ec);
  if (ec) return tasks;
  for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
    // An error while stepping through the directory ends the scan, and the tasks read so far are
    // still returned.
    if (ec) break;
    const stdfs::path& path = it->path();
    if (!is_task_file_name(path.filename().string())) continue;
    if (auto task = read_task_file(dir_, path)) tasks.push_back(std::move(*task));
  }
  std::stable_sort(tasks.begin(), tasks.end(),
                   [](const LoopTask& a, const LoopTask& b) { return a.created_at < b.created_at; });
  return tasks;
}

// When two files carry the same id, the one later in list order, that is the later created, wins.
std::unordered_map<std::string, LoopTask> LoopGraph::index() const {
  std::unordered_map<std::string, LoopTask> map;
  for (LoopTask& t : list()) {
    // The id is copied out first because the same call moves the task into the map.
    std::string id = t.id;
    map.insert_or_assign(std::move(id), std::move(t));
  }
  return map;
}

// An exact file name wins, then the name with "t-" put in front, then a prefix that fits exactly
// one task. With t-1a2b3c4d and t-1aff0000 stored, "1a2" finds the first, while "1a" fits both and
// gives nothing.
std::optional<std::string> LoopGraph::resolve_id(std::string_view query) const {
  std::string q(zelk::text::trim(query));
  // The query becomes part of a file name below, so it has to pass the same check as a task id.
  if (!is_safe_task_id(q)) return std::nullopt;
  if (entry_exists(dir_ / (q + ".json"))) return q;
  if (entry_exists(dir_ / ("t-" + q + ".json"))) return "t-" + q;
  std::optional<std::string> found;
  std::size_t matches = 0;
  for (const LoopTask& t : list()) {
    // The prefix is tried with and without "t-", but a task counts once even if both fit.
    bool hit = t.id.starts_with(q) || (t.id.starts_with("t-") && std::string_view(t.id).substr(2).starts_with(q));
    if (hit) {
      ++matches;
      found = t.id;
    }
  }
  if (matches != 1) return std::nullopt;
  return found;
}

// A resolved id is no promise of a task: resolve_id may go by the file name alone, and a file that
// does not read as a task still gives nothing here.
std::optional<LoopTask> LoopGraph::get(std::string_view query) const {
  auto id = resolve_id(query);
  if (!id) return std::nullopt;
  return read_task_file(dir_, dir_ / (*id + ".json"));
}

// The lease file overrides any lease the task already carries. If it is missing or does not read,
// the task stays as it was.
void LoopGraph::overlay_lease(const stdfs::path& dir, LoopTask& task) {
  auto path = lease_path_for(dir, task.id);
  if (!path) return;
  auto text = zelk::fs::read_file(*path);
  if (!text) return;
  auto lease = read_lease(*text);
  if (!lease) return;
  task.lease = std::move(*lease);
}

Result<stdfs::path> LoopGraph::lease_path_for(const stdfs::path& dir, std::string_view id) {
  if (!is_safe_task_id(id))
    return std::unexpected(detail::invalid_input(fmt::format("invalid task id `{}`: not a plain file name", id)));
  return dir / (std::string(id) + ".lease.json");
}

Result<void> LoopGraph::write_atomic(const stdfs::path& path, std::string_view bytes) {
  // Parent directories are not created here, so the directory must already exist; write_body makes
  // it first.
  auto r = zelk::fs::write_bytes(path, bytes, zelk::fs::WriteOptions{.mode = std::nullopt, .create_dirs = false});
  if (!r) return std::unexpected(io_error(r.error().message));
  return {};
}

// The body is written without its lease, which has a file of its own. That lease file is not
// touched, so a caller that changes the lease must store it separately, as save and store_update
// do.
Result<void> LoopGraph::write_body(const stdfs::path& dir, const LoopTask& task) {
  if (!is_safe_task_id(task.id))
    return std::unexpected(detail::invalid_input(fmt::format("invalid task id `{}`: not a plain file name", task.id)));
  if (auto r = make_dir(dir); !r) return r;
  LoopTask body = task;
  body.lease.reset();
  auto text = task_file_text(body);
  if (!text) return std::unexpected(text.error());
  return write_atomic(dir / (task.id + ".json"), *text);
}

Result<void> LoopGraph::save(const LoopTask& task) const {
  if (auto r = write_body(dir_, task); !r) return r;
  auto lease_path = lease_path_for(dir_, task.id);
  if (!lease_path) return std::unexpected(lease_path.error());
  // A task without a lease must also lose its lease file, or overlay_lease would bring the old
  // lease back on the next read.
  if (!task.lease) {
    // Removed under the `.zelk` link rule: a planted link is never followed out.
    if (auto removed = zelk::fs::remove_file(*lease_path); !removed) return std::unexpected(removed.error());
    return {};
  }
  auto text = lease_file_text(*task.lease);
  if (!text) return std::unexpected(text.error());
  return write_atomic(*lease_path, *text);
}

namespace detail {

// Only the halves that differ are written: a change to the lease alone leaves the body file
// untouched, and a change to the body alone leaves the lease file. "before" must be the task as
// read under the graph's lock, since a stale copy could hide a difference and skip a needed write.
Result<void> store_update(const stdfs::path& dir, const LoopTask& before, const LoopTask& after) {
  LoopTask before_body = before, after_body = after;
  before_body.lease.reset();
  after_body.lease.reset();
  if (!(before_body == after_body))
    if (auto r = LoopGraph::write_body(dir, after); !r) return r;
  if (before.lease == after.lease) return {};
  auto lease_path = LoopGraph::lease_path_for(dir, after.id);
  if (!lease_path) return std::unexpected(lease_path.error());
  if (!after.lease) {
    // Removed under the `.zelk` link rule: a planted link is never followed out.
    if (auto removed = zelk::fs::remove_file(*lease_path); !removed) return std::unexpected(removed.error());
    return {};
  }
  auto text = lease_file_text(*after.lease);
  if (!text) return std::unexpected(text.error());
  return LoopGraph::write_atomic(*lease_path, *text);
}

}  // namespace detail

// The change works on a copy while held->task keeps the state before it, and store_update compares
// the two. If the change returns an error, nothing is stored.
Result<LoopTask> LoopGraph::update(std::string_view query,
                                   const std::function<Result<void>(LoopTask&)>& change) const {
  auto held = detail::hold(*this, query, std::nullopt);
  if (!held) return std::unexpected(held.error());
  LoopTask task = held->task;
  if (auto r = change(task); !r) return std::unexpected(r.error());
  if (auto r = detail::store_update(dir_, held->task, task); !r) return std::unexpected(r.error());
  return task;
}

// A fresh task id; the caller holds the graph's lock, so no other writer
// takes the same one meanwhile. 32 random bits make a collision rare; an
// existing task is never replaced.
Result<std::string> LoopGraph::unused_id() const {
  // The number of draws is bounded so that a directory full of taken names ends in an error, not
  // an endless loop.
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string id = "t-" + zelk::uuid::v4().substr(0, 8);
    // The lease name must be free as well, because a leftover lease file would otherwise be laid
    // over the new task when it is read.
    if (!entry_exists(dir_ / (id + ".json")) && !entry_exists(dir_ / (id + ".lease.json"))) return id;
  }
  return std::unexpected(io_error("could not draw an unused task id"));
}

// The id is drawn and the body written under one lock, so the name found free is still free at the
// write. The ids in depends_on are stored as given, without the checks that add_dep makes.
Result<LoopTask> LoopGraph::create(std::string title, std::string input, std::string priority, std::string kind,
                                   std::vector<std::string> depends_on,
                                   std::optional<std::string> acceptance_criteria,
                                   std::optional<std::string> agent_kind, std::vector<std::string> tags) const {
  if (auto r = ensure_dir(); !r) return std::unexpected(r.error());
  auto lock = detail::lock_graph(dir_);
  if (!lock) return std::unexpected(lock.error());
  auto id = unused_id();
  if (!id) return std::unexpected(id.error());
  LoopTask task;
  task.id = std::move(*id);
  task.title = std::move(title);
  task.input = std::move(input);
  task.priority = std::move(priority);
  task.task_kind = std::move(kind);
  task.depends_on = std::move(depends_on);
  task.acceptance_criteria = std::move(acceptance_criteria);
  task.agent_kind = std::move(agent_kind);
  task.tags = std::move(tags);
  task.status = default_status();
  task.created_at = task.updated_at = now();
  if (auto r = write_body(dir_, task); !r) return std::unexpected(r.error());
  return task;
}

Result<void> LoopGraph::set_parent(std::string_view query, std::string_view parent) const {
  auto r = update(query, [&](LoopTask& task) -> Result<void> {
    // Setting the same parent again leaves updated_at alone, so store_update finds no difference
    // and writes nothing.
    if (task.parent_task_id && *task.parent_task_id == parent) return {};
    task.parent_task_id = std::string(parent);
    task.updated_at = now();
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return {};
}

// A terminal status also ends the lease, and store_update then removes the lease file.
Result<LoopTask> LoopGraph::set_status(std::string_view query, std::string_view status) const {
  return update(query, [&](LoopTask& task) -> Result<void> {
    task.status = std::string(status);
    if (is_terminal(status)) task.lease.reset();
    task.updated_at = now();
    return {};
  });
}

// Passing no crew takes the task out of the crew it had.
Result<LoopTask> LoopGraph::set_crew(std::string_view query, std::optional<std::string> crew) const {
  return update(query, [&](LoopTask& task) -> Result<void> {
    task.crew_id = std::move(crew);
    task.updated_at = now();
    return {};
  });
}

// The task comes to depend on the target, and both queries may be short forms that resolve_id
// accepts. Adding an edge that is already there returns the task unchanged, with its updated_at as
// it was.
Result<LoopTask> LoopGraph::add_dep(std::string_view query, std::string_view dep_query) const {
  // The edge and the cycle check are judged on the whole graph as it stands under the lock.
  std::error_code ec;
  // Without a directory there are no tasks, so the target cannot exist. Unlike create, this call
  // does not make the directory.
  if (!stdfs::is_directory(dir_, ec)) return zelk::fail(fmt::format("dependency target {} not found", dep_query));
  auto lock = detail::lock_graph(dir_);
  if (!lock) return std::unexpected(lock.error());
  auto dep_id = resolve_id(dep_query);
  if (!dep_id) return zelk::fail(fmt::format("dependency target {} not found", dep_query));
  auto task_id = resolve_id(query);
  if (!task_id) return zelk::fail(fmt::format("task {} not found", query));
  // The resolved ids are compared, so two spellings of one task, such as "1a2b3c4d" and
  // "t-1a2b3c4d", are caught as well.
  if (*dep_id == *task_id) return zelk::fail("a task cannot depend on itself");

  auto idx = index();
  // resolve_id can accept an id because its file exists, but the index holds only tasks that were
  // read, so both ids are looked up again.
  if (!idx.contains(*dep_id)) return zelk::fail(fmt::format("dependency target {} not found", *dep_id));
  auto found = idx.find(*task_id);
  if (found == idx.end()) return zelk::fail(fmt::format("task {} not found", *task_id));
  const LoopTask& before = found->second;
  if (std::find(before.depends_on.begin(), before.depends_on.end(), *dep_id) != before.depends_on.end())
    return before;

  // The edge task -> dep closes a cycle when the task is reachable from dep.
  std::vector<std::string> stack{*dep_id};
  std::unordered_set<std::string> visited;
  // If a already depends on b, adding b -> a starts the stack with a, which is not b, then pushes
  // a's dependency b. Popping b meets the task itself, and the edge is refused.
  while (!stack.empty()) {
    std::string id = std::move(stack.back());
    stack.pop_back();
    if (id == *task_id)
      return zelk::fail(fmt::format("adding {}\u2192{} would create a dependency cycle", *task_id, *dep_id));
    // Each id is expanded once, so shared dependencies are not walked again and the walk ends even
    // if the stored graph already holds a cycle.
    if (!visited.insert(id).second) continue;
    auto it = idx.find(id);
    // A dependency with no task in the index leads no further, so it is passed over and does not
    // fail the call.
    if (it == idx.end()) continue;
    for (const std::string& next : it->second.depends_on) stack.push_back(next);
  }

  LoopTask task = before;
  task.depends_on.push_back(*dep_id);
  task.updated_at = now();
  // The lease is the same in both copies, so only the body file is written.
  if (auto r = detail::store_update(dir_, before, task); !r) return std::unexpected(r.error());
  return task;
}

}  // namespace zelk_loop
