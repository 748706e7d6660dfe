#pragma once
// Tells the page which files of a watched repository change: one watcher per
// repository text, a fixed list of noisy paths that never count, and at most
// one "fs:changed" event per path every 200 ms.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "fs_watch/fs_watch.hpp"
#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk_agents/events.hpp"

namespace zelk_shell::cmd_watcher {

// Version-control internals, dependency and build trees, caches, zelk's
// sentinel folder and intent log, editor swap and backup files.
bool is_ignored(const std::filesystem::path& path);

// The per-path limit: true when an event may go out now for this path.
class RateLimit {
 public:
  using Clock = std::chrono::steady_clock;
  bool admit(const std::string& path, Clock::time_point now);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Clock::time_point> last_;
};

// "fs:changed" payloads for one notification, after the ignore list and the limit.
void handle(const fs_watch::Event& event, RateLimit& limit, zelk_agents::EventSink* sink,
            RateLimit::Clock::time_point now);

class WatcherRegistry {
 public:
  // "not a directory: {}", "watcher init failed: {}", "watch failed: {}".
  zelk::Result<void> watch(const std::string& repo_root, std::shared_ptr<zelk_agents::EventSink> sink);
  void unwatch(const std::string& repo_root);
  bool watching(const std::string& repo_root) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<fs_watch::Watcher>> watchers_;
};

}  // namespace zelk_shell::cmd_watcher
