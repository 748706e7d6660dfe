// The lease protocol (claim, renew, complete, fail), holder checks, the stale
// reclaim and the removal of dependencies.
//
// Every lease operation takes one exclusive advisory lock per task directory,
// reads the task under it, decides on that copy and writes it back before the
// lock goes: all of them through `hold`. A decision is never taken on a copy
// read before the lock, so a completion that lands while a claimant waits is
// seen by the claimant, two claimants of an expired lease are never both told
// that they hold it, and a reclaim never drops a lease renewed or taken over
// after it looked.

#include <algorithm>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "internal.hpp"
#include "zelk/fs.hpp"
#include "zelk/text.hpp"
#include "zelk_loop/loop.hpp"

namespace zelk_loop {

namespace {

constexpr const char* kLeaseLockName = ".lease.lock";

// A ttl below 1 counts as 1, so a fresh lease outlasts the instant it was made: now 100 with ttl 0
// gives 101. The overflow test subtracts from the maximum instead of adding to `now`, because
// signed overflow is undefined; a sum that would pass the maximum is pinned to it.
std::int64_t expiry(std::int64_t now, std::int64_t ttl) {
  if (ttl < 1) ttl = 1;
  if (now > std::numeric_limits<std::int64_t>::max() - ttl) return std::numeric_limits<std::int64_t>::max();
  return now + ttl;
}

// The expiry instant itself is already outside the lease: with expires_at 100 the lease is live at
// 99 and stale at 100. Claim and reclaim both decide through this test, so they agree on the
// boundary.
bool is_live(const Lease& lease, std::int64_t now) { return now < lease.expires_at; }

// Looks at the directory entry itself without following links, so a dangling symlink still counts
// as present. The error code overload keeps a failed lookup from throwing; such a failure reads as
// absent.
bool entry_exists(const stdfs::path& path) {
  std::error_code ec;
  return stdfs::exists(stdfs::symlink_status(path, ec));
}

// The task a query names among tasks already read, by the rules of
// `LoopGraph::resolve_id`: a task file named by the query (or by "t-" and the
// query) wins, else the one task whose id or short id starts with it.
std::optional<std::size_t> resolve_among(const stdfs::path& dir, const std::vector<LoopTask>& tasks,
                                         std::string_view query) {
  std::string q(zelk::text::trim(query));
  // Checked before the query becomes part of a file name below, so a refused id never reaches the
  // file system.
  if (!is_safe_task_id(q)) return std::nullopt;
  auto by_id = [&](const std::string& id) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < tasks.size(); ++i)
      if (tasks[i].id == id) return i;
    return std::nullopt;
  };
  // Once a file with the exact name exists the search ends here, even when its task is not among
  // those read. Falling through to the prefix search could hand back a different task.
  if (entry_exists(dir / (q + ".json"))) return by_id(q);
  if (entry_exists(dir / ("t-" + q + ".json"))) return by_id("t-" + q);
  std::optional<std::size_t> found;
  std::size_t matches = 0;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const std::string& id = tasks[i].id;
    // Both forms are tested in one condition so that a task counts once. With t-ab1 and t-ab2 in
    // the list, "ab" matches two tasks and resolves to nothing, while "ab2" resolves to the
    // second.
    if (id.starts_with(q) || (id.starts_with("t-") && std::string_view(id).substr(2).starts_with(q))) {
      ++matches;
      found = i;
    }
  }
  if (matches != 1) return std::nullopt;
  return found;
}

// A "working" task that the reclaim gives back: no lease or a stale one,
// except unleased tasks that run remotely.
bool reclaimable(const LoopTask& task, std::int64_t now) {
  // Used twice by the reclaim, on the unlocked listing and again on the locked copy. A task that
  // runs remotely is spared only while it has no lease; once it has one, expiry decides as for
  // other tasks.
  if (task.status != "working") return false;
  if (!task.lease) {
    bool remote = task.remote_id && task.place && normalize_place(*task.place) == "cloud";
    return !remote;
  }
  return !is_live(*task.lease, now);
}

}  // namespace

namespace detail {

// The lock moves out to the caller, whose object then decides how long it is held. A failed
// acquisition becomes an I/O error that keeps the lock's own message.
Result<zelk::fs::FileLock> lock_graph(const stdfs::path& dir) {
  auto lock = zelk::fs::FileLock::acquire(dir / kLeaseLockName, zelk::fs::FileLock::Mode::exclusive);
  if (!lock) return std::unexpected(io_error(lock.error().message));
  return std::move(*lock);
}

Result<Held> hold(const LoopGraph& graph, std::string_view query, std::optional<std::string_view> holder,
                  bool read_all) {
  std::error_code ec;
  // Tested ahead of the lock, so a missing directory is reported as an unknown task and not as a
  // lock failure.
  if (!stdfs::is_directory(graph.dir(), ec))
    return zelk::fail(fmt::format("task {} not found", query));
  auto lock = lock_graph(graph.dir());
  if (!lock) return std::unexpected(lock.error());
  std::vector<LoopTask> all;
  std::optional<LoopTask> task;
  if (read_all) {
    all = graph.list();
    // Copies the task out of the list, so a caller that changes `Held::task` leaves the matching
    // entry in `Held::all` as it was read.
    if (auto i = resolve_among(graph.dir(), all, query)) task = all[*i];
  } else {
    task = graph.get(query);
  }
  if (!task) return zelk::fail(fmt::format("task {} not found", query));
  if (holder)
    if (auto r = LoopGraph::verify_holder_of(*task, *holder); !r) return std::unexpected(r.error());
  // The lock travels with the task, so whatever the caller writes while it keeps the result is
  // still covered. The earlier error returns drop the lock on their way out.
  return Held{std::move(*lock), std::move(*task), std::move(all)};
}

}  // namespace detail

using detail::hold;

// Reads the whole directory in one go because the dependency check needs the status of other tasks
// as of the same lock. The checks run from status through execution gate and dependencies to the
// current lease, and nothing is written until all of them pass.
Result<LoopTask> LoopGraph::claim(std::string_view query, std::string_view holder, std::int64_t ttl) const {
  auto held = hold(*this, query, std::nullopt, true);
  if (!held) return std::unexpected(held.error());
  LoopTask& task = held->task;
  // "working" is let through so that an expired or absent lease can be taken over, and so that the
  // present holder can claim again; the lease test further down turns away everybody else.
  if (task.status != "submitted" && task.status != "working")
    return zelk::fail(fmt::format(
        "{} is {} \u2014 only offered (`submitted`) work can be claimed; use offer (draft/planned) or resume "
        "(paused) first",
        query, task.status));
  if (auto reason = execution_gate(task)) return zelk::fail(std::move(*reason));

  std::vector<std::string> unmet;
  for (const std::string& dep : task.depends_on) {
    auto it = std::find_if(held->all.begin(), held->all.end(), [&](const LoopTask& t) { return t.id == dep; });
    // A dependency that is not in the directory counts as unmet, as does one that ended in any
    // status other than "completed".
    if (it == held->all.end() || it->status != "completed") unmet.push_back(dep);
  }
  if (!unmet.empty()) return zelk::fail(fmt::format("{} is not ready \u2014 waiting on {}", query, zelk::text::join(unmet, ", ")));

  // One reading of the clock serves the liveness test, the acquisition time, the expiry and the
  // task's timestamp, so they cannot disagree.
  const std::int64_t now = this->now();
  if (task.lease && is_live(*task.lease, now) && task.lease->holder != holder)
    return zelk::fail(fmt::format("{} is leased by {} until {}", query, task.lease->holder, task.lease->expires_at));

  Lease lease{std::string(holder), now, expiry(now, ttl)};
  auto text = lease_file_text(lease);
  if (!text) return std::unexpected(text.error());
  auto path = lease_path_for(dir_, task.id);
  if (!path) return std::unexpected(path.error());
  // The lease file goes first: if it cannot be written, the task file has not been touched and
  // still shows its former status.
  if (auto r = write_atomic(*path, *text); !r) return std::unexpected(r.error());

  task.status = "working";
  task.lease = std::move(lease);
  touch(task, now);
  if (auto r = write_body(dir_, task); !r) return std::unexpected(r.error());
  // `task` is a reference into `held`, so it would be copied without the explicit move. The lock
  // is let go only after the result has been built.
  return std::move(task);
}

// Rewrites only the lease file; the task file and its updated_at stay as they are. The holder
// check does not look at expiry, so a holder whose lease ran out can still renew it until a claim
// or a reclaim gets the lock first.
Result<LoopTask> LoopGraph::renew(std::string_view query, std::string_view holder, std::int64_t ttl) const {
  auto held = hold(*this, query, holder);
  if (!held) return std::unexpected(held.error());
  LoopTask& task = held->task;
  const std::int64_t now = this->now();
  // The acquisition time survives renewals, while the expiry counts from now and not from the old
  // expiry: renewing at 1000 with ttl 60 gives 1060, even if the old lease ran to 1040.
  Lease lease{std::string(holder), task.lease ? task.lease->acquired_at : now, expiry(now, ttl)};
  auto text = lease_file_text(lease);
  if (!text) return std::unexpected(text.error());
  auto path = lease_path_for(dir_, task.id);
  if (!path) return std::unexpected(path.error());
  if (auto r = write_atomic(*path, *text); !r) return std::unexpected(r.error());
  task.lease = std::move(lease);
  return std::move(task);
}

// Judges the copy it is given and reads nothing, so the answer is as fresh as that copy; `hold`
// passes one read under the lock. Success needs status "working" and a lease with exactly this
// holder. The other branches only tell the runner how it lost the task.
Result<void> LoopGraph::verify_holder_of(const LoopTask& task, std::string_view holder) {
  if (task.status == "working") {
    if (!task.lease) return zelk::fail(fmt::format("{} has no live lease \u2014 it is about to be reclaimed", task.id));
    if (task.lease->holder != holder)
      return zelk::fail(
          fmt::format("{} is now leased by {} \u2014 this runner's lease was lost", task.id, task.lease->holder));
    return {};
  }
  if (is_terminal(task.status))
    return zelk::fail(fmt::format("{} is already {} \u2014 another writer finished it", task.id, task.status));
  return zelk::fail(
      fmt::format("{} is {} \u2014 the lease was lost (likely reclaimed after expiry)", task.id, task.status));
}

// Reads without the lock, so the answer may be outdated as soon as it is returned. Operations that
// write on the strength of the check pass the holder to `hold` instead.
Result<void> LoopGraph::verify_holder(std::string_view query, std::string_view holder) const {
  auto task = get(query);
  if (!task) return zelk::fail(fmt::format("task {} not found", query));
  return verify_holder_of(*task, holder);
}

// Shared end of the complete and fail variants, which call it while their `held` still keeps the
// lock. An absent argument leaves its field alone, so completing without a commit keeps an earlier
// commit_sha. `before` stays unchanged because `store_update` compares the two to decide which
// files to write, and the cleared lease makes it remove the lease file.
Result<LoopTask> LoopGraph::finish(const LoopTask& before, const std::string& status,
                                   std::optional<std::string> commit, std::optional<Json> result,
                                   std::optional<std::string> error_message) const {
  LoopTask task = before;
  task.status = status;
  task.lease.reset();
  if (commit) task.commit_sha = std::move(commit);
  if (result) task.result = std::move(result);
  if (error_message) task.error_message = std::move(error_message);
  task.updated_at = now();
  if (auto r = detail::store_update(dir_, before, task); !r) return std::unexpected(r.error());
  return task;
}

// Passes no holder, so neither the status nor the lease is checked: the task is finished whoever
// holds it. Runners that must still own the task use `complete_as`.
Result<LoopTask> LoopGraph::complete(std::string_view query, std::optional<std::string> commit,
                                     std::optional<Json> result) const {
  auto held = hold(*this, query, std::nullopt);
  if (!held) return std::unexpected(held.error());
  return finish(held->task, "completed", std::move(commit), std::move(result), std::nullopt);
}

Result<LoopTask> LoopGraph::fail(std::string_view query, std::string_view error_message) const {
  auto held = hold(*this, query, std::nullopt);
  if (!held) return std::unexpected(held.error());
  return finish(held->task, "failed", std::nullopt, std::nullopt, std::string(error_message));
}

// The holder check and the write happen under the same lock, so the lease cannot change hands
// between them.
Result<LoopTask> LoopGraph::complete_as(std::string_view query, std::string_view holder,
                                        std::optional<std::string> commit, std::optional<Json> result) const {
  auto held = hold(*this, query, holder);
  if (!held) return std::unexpected(held.error());
  return finish(held->task, "completed", std::move(commit), std::move(result), std::nullopt);
}

Result<LoopTask> LoopGraph::fail_as(std::string_view query, std::string_view holder,
                                    std::string_view error_message) const {
  auto held = hold(*this, query, holder);
  if (!held) return std::unexpected(held.error());
  return finish(held->task, "failed", std::nullopt, std::nullopt, std::string(error_message));
}

// `dep` is compared as exact text and not resolved like `query`, so a shortened id does not match.
// Repeated entries all go at once: removing a from [a, b, a] leaves [b]. An unchanged size means
// that nothing matched.
Result<LoopTask> LoopGraph::rm_dep(std::string_view query, std::string_view dep) const {
  return update(query, [&](LoopTask& task) -> Result<void> {
    auto before = task.depends_on.size();
    std::erase(task.depends_on, std::string(dep));
    if (task.depends_on.size() == before) return zelk::fail(fmt::format("{} does not depend on {}", query, dep));
    task.updated_at = now();
    return {};
  });
}

std::vector<std::string> LoopGraph::reclaim_stale_in(const RunScope& scope) const {
  // Fixed for the whole pass. A lease renewed during the pass expires after this instant and so
  // fails the second test.
  const std::int64_t now = this->now();
  std::vector<std::string> reclaimed;
  for (const LoopTask& seen : list()) {
    if (!scope.matches(seen) || !reclaimable(seen, now)) continue;
    // Look again under the lock: a renewal or a claim may have landed since.
    auto held = hold(*this, seen.id, std::nullopt);
    // The id is compared because a query can also resolve by prefix: if the listed task has
    // vanished meanwhile, its id might now name a longer one. A task that cannot be held is
    // skipped, and the pass goes on.
    if (!held || held->task.id != seen.id || !reclaimable(held->task, now)) continue;
    LoopTask task = held->task;
    task.status = "submitted";
    task.lease.reset();
    task.updated_at = now;
    // Only a stored change is reported, so the returned ids are the tasks that were really given
    // back.
    if (detail::store_update(dir_, held->task, task)) reclaimed.push_back(task.id);
  }
  return reclaimed;
}

std::vector<std::string> LoopGraph::reclaim_stale() const { return reclaim_stale_in(RunScope{}); }

}  // namespace zelk_loop
