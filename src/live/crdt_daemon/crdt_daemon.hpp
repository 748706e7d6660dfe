#pragma once
// The collaboration mode: every eligible file mirrored by a CRDT document.
// A pull round applies teammates' updates and writes the merged text back;
// before it applies one, it takes in the file's text on disk, so a save
// still settling is merged (and pushed) instead of overwritten. Pulled paths
// are refused when absolute, climbing out, inside `.git` or `.zelk`, through
// a link, or not eligible. A push sends a settled file's change.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <condition_variable>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "live/crdt/crdt.hpp"
#include "live/crdt/crdt_doc.hpp"
#include "live/transport/transport.hpp"
#include "zelk/repo.hpp"

namespace zelk::crdt_daemon {

// On when the repository is cloud-routed, `.zelk/live/crdt_enabled` exists,
// or ZELK_LIVE_CRDT is exactly "1".
bool live_crdt_enabled(const repo::Context& context);
Result<void> set_crdt_enabled(const std::filesystem::path& base, bool enabled);
// The branch documents are kept for: HEAD's branch, "HEAD" when detached,
// "main" outside a repository.
std::string current_branch(const repo::Context& context);

// Where a pulled path may be written under `base`; none when refused.
std::optional<std::filesystem::path> pull_target(const repo::Context& context, std::string_view file_path);

struct PullRound {
  std::size_t applied = 0;     // written to disk
  std::size_t skipped = 0;     // refused paths, bad updates, missing directories
  std::size_t pushed = 0;      // settling local edits taken in and sent first
  std::int64_t cursor = 0;     // the branch's cursor after the round
  std::optional<std::string> error;  // the pull failed; the cursor stayed
};
// One round for the current branch: pull since the stored cursor, apply,
// store a greater cursor, remove `.zelk/live/crdt_pending`.
PullRound pull_round(const repo::Context& context, crdt::CrdtSession& session, transport::LiveTransport& transport);

// Sends a settled file's change; false when nothing was sent.
bool push_path(const repo::Context& context, crdt::CrdtSession& session, transport::LiveTransport& transport,
               const std::string& rel_path);

// Files wait here until their events have been quiet for the settle time.
class SettleQueue {
 public:
  using Clock = std::chrono::steady_clock;
  explicit SettleQueue(std::chrono::milliseconds settle = std::chrono::milliseconds(500)) : settle_(settle) {}
  void note(const std::string& rel_path, Clock::time_point at);
  // The paths quiet for the settle time, removed from the queue.
  std::vector<std::string> take_settled(Clock::time_point now);
  bool empty() const { return pending_.empty(); }

 private:
  std::chrono::milliseconds settle_;
  std::map<std::string, Clock::time_point> pending_;
};

// Saved paths handed from the file watcher to the push loop (relative to the
// checkout); unbounded, any thread may push.
class PathChannel {
 public:
  void push(std::string rel_path);
  // The paths pushed since the last call, waiting up to `limit` for one.
  std::vector<std::string> wait(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::string> paths_;
};

// The push loop's thread body: paths from `channel` that are eligible are
// pushed once quiet for the settle time, until `running` is cleared.
void push_loop(const repo::Context& context, crdt::CrdtSession& session, transport::LiveTransport& transport,
               PathChannel& channel, const std::shared_ptr<std::atomic<bool>>& running,
               std::chrono::milliseconds settle = std::chrono::milliseconds(500));

// The pull loop's thread body: a round every `interval` until `running` is cleared.
void pull_loop(const repo::Context& context, crdt::CrdtSession& session, transport::LiveTransport& transport,
               const std::shared_ptr<std::atomic<bool>>& running,
               std::chrono::milliseconds interval = std::chrono::milliseconds(3000));

// `zelk crdt status`: the cursors as indented JSON.
void print_status(const repo::Context& context, std::ostream& out);
// `zelk crdt pull`: one round, applied like the daemon's (errors "crdt pull: …").
Result<void> run_pull(const repo::Context& context, std::ostream& out, bool colour);

}  // namespace zelk::crdt_daemon
