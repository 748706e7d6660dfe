#pragma once
// Keeps the change summaries of a repository's current commit warm: the
// repository's git folder and its reflog folder are watched, and when HEAD
// moves (a commit, an amend, a checkout, a reset) a warm starts for the new
// HEAD commit, at most once per 400 ms and never twice for one commit.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fs_watch/fs_watch.hpp"
#include "zelk/error.hpp"

namespace zelk_shell::change_warm {

// `git rev-parse --absolute-git-dir` in the folder, when it names a folder.
std::optional<std::filesystem::path> git_dir(const std::filesystem::path& folder);
// `git rev-parse HEAD` in the folder.
std::optional<std::string> head_sha(const std::filesystem::path& folder);

// Whether a notification names HEAD or HEAD.lock.
bool triggers(const fs_watch::Event& event);

class CommitWatchRegistry {
 public:
  // Fills the change-summary cache for a revision; waited for by the warm.
  using Prewarm = std::function<void(const std::string& repo_root, const std::string& revision)>;
  // Runs a warm away from the caller (the runtime's pool).
  using Spawn = std::function<void(std::function<void()>)>;
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  CommitWatchRegistry(Prewarm prewarm, Spawn spawn, Now now = [] { return std::chrono::steady_clock::now(); })
      : prewarm_(std::move(prewarm)), spawn_(std::move(spawn)), now_(std::move(now)) {}

  // "not a directory: {}", "commit watcher init failed: {}", "commit watch failed: {}";
  // a folder outside any repository is nothing to watch (no error).
  zelk::Result<void> watch(const std::string& repo_root);
  void unwatch(const std::string& repo_root);
  bool watching(const std::string& repo_root) const;

  // HEAD's commit, warmed unless it is the one warmed last for this text.
  void warm_head(const std::string& repo_root);

 private:
  struct LastTrigger {
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> at;
  };
  void on_event(const std::string& repo_root, LastTrigger& last, const fs_watch::Event& event);

  Prewarm prewarm_;
  Spawn spawn_;
  Now now_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::unique_ptr<fs_watch::Watcher>>> watchers_;
  std::mutex seen_mutex_;
  std::map<std::string, std::string> seen_;  // repository text -> commit last warmed
};

}  // namespace zelk_shell::change_warm
