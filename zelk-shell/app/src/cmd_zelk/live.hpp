#pragma once
// Live collaboration: one `zelk live start` worker per repository, started,
// watched and stopped for the page, with why it ended when it did; and who
// else the cloud sees present in the repository.
//
// Each worker leads a session and process group of its own; stopping it, or
// dropping the registry at exit, kills that whole group and reaps it, so no
// worker or anything it started is left behind. Its standard error is read
// into a tail of the last 50 lines by one reader thread per worker.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk_shell::live {

inline constexpr std::size_t kTailLines = 50;
inline constexpr std::size_t kLineBytes = 8192;

struct LiveExit {
  std::optional<std::string> last_error;
  std::optional<std::int32_t> exit_code;  // none when a signal ended it
};

struct Status {
  bool running = false;
  std::optional<std::uint32_t> pid;
  std::optional<std::uint64_t> started_at;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> last_error;
};
zelk::Json to_json(const Status& status);

// The last lines of a worker's standard error, shared with its reader.
class Tail {
 public:
  void push(std::string line);
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
};

// How an ended worker is reported: its last 4 stderr lines, else "zelk live
// exited unexpectedly (code N)" or "(killed by signal)".
LiveExit exit_of(const std::vector<std::string>& tail, int wait_status);

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  ~Registry();

  // Keyed by the root exactly as given. A running worker is answered as it
  // is; one that ended is recorded and replaced. Errors: "repo root does not
  // exist: {}", "failed to inspect zelk live: {}", "failed to spawn zelk live: {}".
  std::expected<Status, std::string> start(const zelk::repo::Context& context, const std::string& root, bool collab);
  // Kills and reaps the worker, removes `.zelk/live/crdt_enabled` (only when
  // `.zelk` and `.zelk/live` are real directories) and forgets the last exit.
  Status stop(const std::string& root);
  // The worker's state, or the last recorded exit (which stays until the
  // next start or stop).
  std::expected<Status, std::string> status(const std::string& root);

 private:
  struct Process {
    pid_t pid = -1;
    std::uint64_t started_at = 0;
    std::shared_ptr<Tail> tail;
    int wake_fd = -1;  // written to when the reader should finish
    int wake_read_fd = -1;
    std::thread reader;
  };
  // The exit of a worker that ended, with its reader joined; nullopt while it
  // runs. Called with processes_mutex_ held.
  std::expected<std::optional<int>, std::string> poll_ended(Process& p);
  void finish(Process& p);
  void record_exit(const std::string& root, const Process& p, int wait_status);

  std::mutex processes_mutex_;
  std::map<std::string, Process> processes_;
  std::mutex exits_mutex_;
  std::map<std::string, LiveExit> exits_;
};

// ---- presence ---------------------------------------------------------------

inline constexpr std::string_view kPublicOrigin = "https://api.zelk.dev";

struct Peer {
  std::string username;
  std::optional<std::string> avatar;
  std::string branch;
  std::string last_seen;
  std::vector<std::string> active_functions;
  bool is_self = false;
};
struct PeersResult {
  bool available = false;
  std::optional<std::string> reason;
  std::vector<Peer> peers;
};
zelk::Json to_json(const PeersResult& result);

// One peer of the cloud's `developers` array, by the mapping the page expects.
Peer peer_of(const zelk::Json& element, const std::string& self);

// Asks the cloud who is present in the repository (keyed by its origin's
// slug), with the signed-in token. Errors only for an answer that is not
// JSON ("presence parse: {}"); every other problem is a reason.
std::expected<PeersResult, std::string> peers(const zelk::repo::Context& context, const std::filesystem::path& root,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace zelk_shell::live
