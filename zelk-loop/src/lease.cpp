// The lease protocol (claim, renew, complete, fail), holder checks, the stale
// reclaim and the removal of dependencies.
//
// Every write of a lease file, and every decision taken on one, happens under
// one exclusive advisory lock per task directory. That keeps two claimants
// from both being told that they hold a task when they replace an expired
// lease at the same moment, and keeps a reclaim from dropping a lease that
// was renewed or taken over after the reclaim looked at it.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include <fmt/format.h>

#include "internal.hpp"
#include "zelk/fs.hpp"
#include "zelk_loop/loop.hpp"

namespace zelk_loop {

using detail::now_seconds;

namespace {

constexpr const char* kLeaseLockName = ".lease.lock";

Result<zelk::fs::FileLock> lock_leases(const stdfs::path& dir) {
  auto lock = zelk::fs::FileLock::acquire(dir / kLeaseLockName, zelk::fs::FileLock::Mode::exclusive);
  if (!lock) return std::unexpected(detail::io_error(lock.error().message));
  return std::move(*lock);
}

std::int64_t expiry(std::int64_t now, std::int64_t ttl) {
  if (ttl < 1) ttl = 1;
  if (now > std::numeric_limits<std::int64_t>::max() - ttl) return std::numeric_limits<std::int64_t>::max();
  return now + ttl;
}

bool is_live(const Lease& lease, std::int64_t now) { return now < lease.expires_at; }

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// Creates `path` only when no such file exists. Returns true when created,
// false when the file was already there.
Result<bool> create_exclusive(const stdfs::path& path, std::string_view bytes) {
  zelk::fs::UniqueFd fd(zelk::fs::open_retry(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) {
    if (errno == EEXIST) return false;
    return std::unexpected(
        detail::io_error(fmt::format("create {}: {}", path.string(), zelk::fs::errno_text(errno))));
  }
  if (!zelk::fs::write_all(fd.get(), bytes)) {
    // A short lease file would read as damaged and be replaced by anyone.
    int err = errno;
    fd.reset();
    ::unlink(path.c_str());
    return std::unexpected(detail::io_error(fmt::format("write {}: {}", path.string(), zelk::fs::errno_text(err))));
  }
  if (::close(fd.release()) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return std::unexpected(detail::io_error(fmt::format("close {}: {}", path.string(), zelk::fs::errno_text(err))));
  }
  return true;
}

// A "working" task that the reclaim gives back: no lease or a stale one,
// except unleased tasks that run remotely.
bool reclaimable(const LoopTask& task, std::int64_t now) {
  if (task.status != "working") return false;
  if (!task.lease) {
    bool remote = task.remote_id && task.place && normalize_place(*task.place) == "cloud";
    return !remote;
  }
  return !is_live(*task.lease, now);
}

}  // namespace

Result<LoopTask> LoopGraph::claim(std::string_view query, std::string_view holder, std::int64_t ttl) const {
  auto task = get(query);
  if (!task) return zelk::fail(fmt::format("task {} not found", query));
  if (task->status != "submitted" && task->status != "working")
    return zelk::fail(fmt::format(
        "{} is {} \u2014 only offered (`submitted`) work can be claimed; use offer (draft/planned) or resume "
        "(paused) first",
        query, task->status));
  if (auto reason = execution_gate(*task)) return zelk::fail(std::move(*reason));

  auto idx = index();
  std::vector<std::string> unmet;
  for (const std::string& dep : task->depends_on) {
    auto it = idx.find(dep);
    if (it == idx.end() || it->second.status != "completed") unmet.push_back(dep);
  }
  if (!unmet.empty()) return zelk::fail(fmt::format("{} is not ready \u2014 waiting on {}", query, join(unmet, ", ")));

  std::int64_t now = now_seconds();
  if (task->lease && is_live(*task->lease, now) && task->lease->holder != holder)
    return zelk::fail(fmt::format("{} is leased by {} until {}", query, task->lease->holder, task->lease->expires_at));

  Lease lease{std::string(holder), now, expiry(now, ttl)};
  auto text = lease_file_text(lease);
  if (!text) return std::unexpected(text.error());
  if (auto r = ensure_dir(); !r) return std::unexpected(r.error());
  auto path = lease_path_for(dir_, task->id);
  if (!path) return std::unexpected(path.error());

  auto lock = lock_leases(dir_);
  if (!lock) return std::unexpected(lock.error());
  auto created = create_exclusive(*path, *text);
  if (!created) return std::unexpected(created.error());
  if (!*created) {
    // The file is there: only a live lease of another holder keeps it.
    if (auto existing = zelk::fs::read_file(*path)) {
      if (auto current = read_lease(*existing);
          current && is_live(*current, now_seconds()) && current->holder != holder)
        return zelk::fail(fmt::format("{} is leased by {} until {}", query, current->holder, current->expires_at));
    }
    if (auto r = write_atomic(*path, *text); !r) return std::unexpected(r.error());
  }

  task->status = "working";
  task->lease = std::move(lease);
  touch(*task);
  if (auto r = write_body(dir_, *task); !r) return std::unexpected(r.error());
  return std::move(*task);
}

Result<LoopTask> LoopGraph::renew(std::string_view query, std::string_view holder, std::int64_t ttl) const {
  if (!get(query)) return zelk::fail(fmt::format("task {} not found", query));
  auto lock = lock_leases(dir_);
  if (!lock) return std::unexpected(lock.error());
  // Decide on the state as it stands under the lock.
  auto task = get(query);
  if (!task) return zelk::fail(fmt::format("task {} not found", query));
  if (auto r = verify_holder_of(*task, holder); !r) return std::unexpected(r.error());

  std::int64_t now = now_seconds();
  Lease lease{std::string(holder), task->lease ? task->lease->acquired_at : now, expiry(now, ttl)};
  auto text = lease_file_text(lease);
  if (!text) return std::unexpected(text.error());
  auto path = lease_path_for(dir_, task->id);
  if (!path) return std::unexpected(path.error());
  if (auto r = write_atomic(*path, *text); !r) return std::unexpected(r.error());
  task->lease = std::move(lease);
  return std::move(*task);
}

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

Result<void> LoopGraph::verify_holder(std::string_view query, std::string_view holder) const {
  auto task = get(query);
  if (!task) return zelk::fail(fmt::format("task {} not found", query));
  return verify_holder_of(*task, holder);
}

Result<LoopTask> LoopGraph::finish(LoopTask task, const std::string& status, std::optional<std::string> commit,
                                   std::optional<Json> result, std::optional<std::string> error_message) const {
  task.status = status;
  task.lease.reset();
  if (commit) task.commit_sha = std::move(commit);
  if (result) task.result = std::move(result);
  if (error_message) task.error_message = std::move(error_message);
  task.updated_at = now_seconds();
  if (auto r = save(task); !r) return std::unexpected(r.error());
  return task;
}

Result<LoopTask> LoopGraph::complete(std::string_view query, std::optional<std::string> commit,
                                     std::optional<Json> result) const {
  auto task = get(query);
  if (!task) return zelk::fail(fmt::format("task {} not found", query));
  return finish(std::move(*task), "completed", std::move(commit), std::move(result), std::nullopt);
}

Result<LoopTask> LoopGraph::fail(std::string_view query, std::string_view error_message) const {
  auto task = get(query);
  if (!task) return zelk::fail(fmt::format("task {} not found", query));
  return finish(std::move(*task), "failed", std::nullopt, std::nullopt, std::string(error_message));
}

Result<LoopTask> LoopGraph::complete_as(std::string_view query, std::string_view holder,
                                        std::optional<std::string> commit, std::optional<Json> result) const {
  if (!get(query)) return zelk::fail(fmt::format("task {} not found", query));
  auto lock = lock_leases(dir_);
  if (!lock) return std::unexpected(lock.error());
  // The task is read once under the lock: the holder check and the write see the same state.
  auto task = get(query);
  if (!task) return zelk::fail(fmt::format("task {} not found", query));
  if (auto r = verify_holder_of(*task, holder); !r) return std::unexpected(r.error());
  return finish(std::move(*task), "completed", std::move(commit), std::move(result), std::nullopt);
}

Result<LoopTask> LoopGraph::fail_as(std::string_view query, std::string_view holder,
                                    std::string_view error_message) const {
  if (!get(query)) return zelk::fail(fmt::format("task {} not found", query));
  auto lock = lock_leases(dir_);
  if (!lock) return std::unexpected(lock.error());
  auto task = get(query);
  if (!task) return zelk::fail(fmt::format("task {} not found", query));
  if (auto r = verify_holder_of(*task, holder); !r) return std::unexpected(r.error());
  return finish(std::move(*task), "failed", std::nullopt, std::nullopt, std::string(error_message));
}

Result<LoopTask> LoopGraph::rm_dep(std::string_view query, std::string_view dep) const {
  auto task = get(query);
  if (!task) return zelk::fail(fmt::format("task {} not found", query));
  auto before = task->depends_on.size();
  std::erase(task->depends_on, std::string(dep));
  if (task->depends_on.size() == before) return zelk::fail(fmt::format("{} does not depend on {}", query, dep));
  task->updated_at = now_seconds();
  if (auto r = save(*task); !r) return std::unexpected(r.error());
  return std::move(*task);
}

std::vector<std::string> LoopGraph::reclaim_stale_in(const RunScope& scope) const {
  const std::int64_t now = now_seconds();
  std::vector<std::string> reclaimed;
  for (const LoopTask& seen : list()) {
    if (!scope.matches(seen) || !reclaimable(seen, now)) continue;
    auto lock = lock_leases(dir_);
    if (!lock) continue;
    // Look again under the lock: a renewal or a claim may have landed since.
    auto task = get(seen.id);
    if (!task || task->id != seen.id || !reclaimable(*task, now)) continue;
    task->status = "submitted";
    task->lease.reset();
    task->updated_at = now_seconds();
    if (save(*task)) reclaimed.push_back(task->id);
  }
  return reclaimed;
}

std::vector<std::string> LoopGraph::reclaim_stale() const { return reclaim_stale_in(RunScope{}); }

}  // namespace zelk_loop
