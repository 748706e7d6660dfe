#pragma once
// The desktop program's terminals: local ones, whose pseudo-terminal and
// program this process owns, and ones held by the terminal daemon, which it
// only forwards; per terminal the kept output for a reloaded page and the
// commands its shell reported. Also the records that cross to the page and
// the one routine that takes a batch of output to the page.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "terminal/marks.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/pty.hpp"
#include "zelk_agents/events.hpp"
#include "zelk_term_core/scanner.hpp"

namespace zelk_shell::terminal {

inline constexpr std::size_t kReplayCap = 4 * 1024 * 1024;
inline constexpr std::size_t kRecentCap = 50;

class SharedWriter;

struct RecentCommand {
  std::string text;
  std::optional<std::int32_t> exit_code;
  std::uint64_t ts_ms = 0;
  bool operator==(const RecentCommand&) const = default;
};
zelk::Json to_json(const RecentCommand& command);

struct CommandMark {
  MarkKind kind = MarkKind::prompt_start;
  std::optional<std::int32_t> exit_code;
  std::uint64_t seq = 0;
};
zelk::Json to_json(const CommandMark& mark);

struct PtyHandle {
  std::string id;
  bool reconnected = false;
};
zelk::Json to_json(const PtyHandle& handle);

struct LivePlainPtySession {
  std::string session_id;
  std::optional<std::string> cwd;
  std::optional<std::string> label;
  std::optional<std::uint64_t> idle_ms;
};
zelk::Json to_json(const LivePlainPtySession& session);

// Shared last-output time, milliseconds since the Unix epoch.
using LastOutput = std::shared_ptr<std::atomic<std::uint64_t>>;

// Stops a task that forwards a daemon session's output; idempotent.
class Forwarder {
 public:
  virtual ~Forwarder() = default;
  virtual void abort() = 0;
};

struct PtySession {
  std::optional<std::string> cwd;
  std::optional<std::string> label;
  std::shared_ptr<SharedWriter> writer;
  LastOutput last_output_ms;
  std::shared_ptr<zelk::fs::UniqueFd> master;  // for resizing
  std::shared_ptr<zelk::pty::Child> child;
  // Drops the output still in flight; set by the opener, called on close.
  std::function<void()> stop_reader;
};

struct DaemonPtySession {
  std::optional<std::string> cwd;
  std::optional<std::string> label;
  std::shared_ptr<Forwarder> forwarder;
  LastOutput last_output_ms;
};

// Kept output and reported commands per terminal id, shared by the registry
// with every pump and forwarder.
struct ReplayMap {
  std::mutex mutex;
  std::map<std::string, std::deque<std::uint8_t>, std::less<>> buffers;
};
struct RecentMap {
  std::mutex mutex;
  std::map<std::string, std::deque<RecentCommand>, std::less<>> lists;
};

class PtyRegistry {
 public:
  PtyRegistry() = default;
  PtyRegistry(const PtyRegistry&) = delete;
  PtyRegistry& operator=(const PtyRegistry&) = delete;

  // Ends every local terminal (hang-up of its group, kill a little later);
  // daemon-held terminals and the kept output stay.
  void kill_all();
  void forget(const std::string& id);
  std::vector<RecentCommand> recent_commands_for(const std::string& id) const;
  std::vector<std::uint8_t> replay_bytes(const std::string& id) const;

  std::mutex sessions_mutex;
  std::map<std::string, PtySession, std::less<>> sessions;
  std::mutex daemon_mutex;
  std::map<std::string, DaemonPtySession, std::less<>> daemon_sessions;
  std::shared_ptr<ReplayMap> replay = std::make_shared<ReplayMap>();
  std::shared_ptr<RecentMap> recent = std::make_shared<RecentMap>();
};

// What one pump or forwarder keeps from batch to batch.
struct PumpState {
  std::string id;
  std::shared_ptr<zelk_agents::EventSink> events;
  std::shared_ptr<ReplayMap> replay;
  std::shared_ptr<RecentMap> recent;
  LastOutput last_output_ms;
  std::function<std::uint64_t()> now_ms;
  // Set once the terminal is closed: output still in flight is dropped, so
  // nothing of it comes back after the close forgot the terminal.
  std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
  zelk_term_core::Scanner scanner;
  MarkParser marks;
  std::uint64_t seq = 0;
};

// One batch of output: "pty:{id}" to the page, into the replay ring, the
// last-output time, then the marks it completes ("pty-command:{id}") and the
// finished commands into the recent list.
void pump_plain(PumpState& state, const std::vector<std::uint8_t>& batch);

zelk::Json bytes_json(const std::uint8_t* data, std::size_t size);
inline zelk::Json bytes_json(const std::vector<std::uint8_t>& bytes) { return bytes_json(bytes.data(), bytes.size()); }

}  // namespace zelk_shell::terminal
