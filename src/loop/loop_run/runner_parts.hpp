#pragma once
// Pieces the sequential and the parallel loop share: terminal styles, the
// lease heartbeat and the scoped ready set.

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "loop/loop_run/loop_run.hpp"
#include "zelk_loop/loop.hpp"

namespace zelk::loop_run::detail {

using zelk_loop::LoopGraph;
using zelk_loop::LoopTask;

struct Paint {
  bool on = false;
  std::string wrap(std::string_view code, std::string_view text) const {
    return on ? fmt::format("\x1b[{}m{}\x1b[0m", code, text) : std::string(text);
  }
  std::string bold(std::string_view t) const { return wrap("1", t); }
  std::string dim(std::string_view t) const { return wrap("2", t); }
  std::string red(std::string_view t) const { return wrap("31", t); }
  std::string green(std::string_view t) const { return wrap("32", t); }
  std::string yellow(std::string_view t) const { return wrap("33", t); }
  std::string cyan(std::string_view t) const { return wrap("36", t); }
  std::string bold_green(std::string_view t) const { return wrap("1;32", t); }
  std::string bold_yellow(std::string_view t) const { return wrap("1;33", t); }
  std::string bold_magenta(std::string_view t) const { return wrap("1;35", t); }
};

// Renews the node's lease every period while the agent works. A renewal the
// graph refuses (the node finished elsewhere, or leased to another runner)
// ends the agent at once, as does the runner's own stop.
class Heartbeat {
 public:
  // `graph` is copied: the heartbeat keeps its own handle. `stop` and `halt`
  // (either may be null) both end the agent.
  Heartbeat(const LoopGraph& graph, std::string id, std::string holder, std::int64_t lease_secs,
            const std::atomic<bool>* stop, const std::atomic<bool>* halt = nullptr)
      : graph_(graph), thread_([this, id = std::move(id), holder = std::move(holder), lease_secs, stop, halt] {
          const auto period = renew_period(lease_secs);
          auto next = std::chrono::steady_clock::now() + period;
          std::unique_lock lock(mutex_);
          while (!done_) {
            // Short waits, so that the runner's own stop reaches the agent promptly.
            cv_.wait_for(lock, std::chrono::milliseconds(200));
            if (done_) break;
            if ((stop && stop->load()) || (halt && halt->load())) {
              cancel_ = true;
              continue;
            }
            if (std::chrono::steady_clock::now() < next) continue;
            next += period;
            lock.unlock();
            auto renewed = graph_.renew(id, holder, lease_secs);
            lock.lock();
            if (!renewed) {
              lost_ = renewed.error().message;
              cancel_ = true;
            }
          }
        }) {}
  ~Heartbeat() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  const std::atomic<bool>* cancel() const { return &cancel_; }
  std::optional<std::string> lost() {
    std::lock_guard lock(mutex_);
    return lost_;
  }

 private:
  LoopGraph graph_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::atomic<bool> cancel_{false};
  std::optional<std::string> lost_;
  std::thread thread_;
};


// The ready nodes of the scope that run at `place` (`here`), or those left
// for the other place.
inline std::vector<LoopTask> scoped(const LoopGraph& graph, const zelk_loop::RunScope& scope, std::string_view place,
                             bool here) {
  auto ready = zelk_loop::ready_set(graph.list());
  if (scope.goal || scope.crew) ready = scope.filter(ready);
  std::vector<LoopTask> out;
  for (auto& t : ready) {
    bool runs = true;
    if (t.place)
      if (auto p = zelk_loop::normalize_place(*t.place)) runs = *p == place;
    if (runs == here) out.push_back(std::move(t));
  }
  return out;
}

}  // namespace zelk::loop_run::detail

#include <filesystem>
#include <set>

#include "zelk/repo.hpp"
#include "zelk_loop/run_log.hpp"

namespace zelk::loop_run::detail {

// The parallel form of the run: fills `results` and `record` and counts the
// settled nodes into `processed`.
Result<void> run_parallel(const repo::Context& ctx, const std::filesystem::path& root, const RunOpts& opts,
                          const Io& io, const std::atomic<bool>* stop, const LoopGraph& graph,
                          const std::string& holder, const zelk_loop::RunScope& scope, Json& results,
                          zelk_loop::RunRecord& record, std::uint64_t& processed);

// Removes the recorded loop worktrees (and their branches) that no live lease
// of their holder covers; `mine` are the nodes this runner works right now.
void sweep_worktrees(const repo::Context& ctx, const std::filesystem::path& root, const LoopGraph& graph,
                     const std::string& holder, const std::set<std::string>& mine);

}  // namespace zelk::loop_run::detail
