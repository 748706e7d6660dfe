#pragma once
// Long-lived children started outside pseudo-terminals: a step that puts a
// child at the head of a process group of its own, a process-wide table of
// the children believed to be running, stopping a child with its whole group
// (SIGTERM, then SIGKILL), a guard that stops a child's group when its owner
// goes away without waiting for it, and the sweep of the table at exit.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelk::child_reaper {

enum class Outcome {
  not_running,  // id 0, or already ended before anything was sent
  terminated,   // gone within 1.5 s of SIGTERM
  killed,       // gone within 0.5 s of the SIGKILL that followed
  survived,     // still there 0.5 s after SIGKILL
};

// For the child between fork and exec: it leads a new session and process
// group. A failure is ignored and the program runs all the same.
// Async-signal-safe.
void own_process_group() noexcept;

// The table: `track` right after the spawn (a second track of an id replaces
// its label), `forget` once the owner has waited for or killed the child.
// Without an id both do nothing.
void track(std::optional<std::uint32_t> pid, const std::string& what);
void forget(std::optional<std::uint32_t> pid);

// True when the process is gone (or has exited and waits to be reaped, which
// is left to its owner) before the time-out.
bool wait_for_exit(std::uint32_t pid, std::chrono::milliseconds timeout);

// Stops the process and its group: SIGTERM to the group (to the process alone
// when it leads none), up to 1.5 s, then SIGKILL, up to 0.5 s. Blocks up to
// about 2 s; never reaps the child and leaves the table alone.
Outcome terminate_tree(std::uint32_t pid);

struct Stopped {
  std::uint32_t pid;
  std::string what;
  Outcome outcome;  // terminated, killed or survived
};
// Empties the table and stops each child in ascending order of id, one after
// the other; the ones that were still running, for the caller to log
// ("child outlived SIGKILL at shutdown" for `survived`).
std::vector<Stopped> sweep();

// Stops a child's tree when dropped while armed. With `offload` (the
// runtime's pool for blocking work) the stop is handed there and the drop
// returns at once; without, the dropping thread stops the tree itself.
class TreeGuard {
 public:
  using Offload = std::function<void(std::function<void()>)>;
  explicit TreeGuard(std::optional<std::uint32_t> pid, Offload offload = {})
      : pid_(pid), offload_(std::move(offload)) {}
  TreeGuard(TreeGuard&& other) noexcept : pid_(std::exchange(other.pid_, std::nullopt)), offload_(std::move(other.offload_)) {}
  TreeGuard& operator=(TreeGuard&&) = delete;
  TreeGuard(const TreeGuard&) = delete;
  TreeGuard& operator=(const TreeGuard&) = delete;
  ~TreeGuard();
  // The owner waited for the child itself.
  void disarm() { pid_.reset(); }
  bool armed() const { return pid_.has_value(); }

 private:
  std::optional<std::uint32_t> pid_;
  Offload offload_;
};

}  // namespace zelk::child_reaper
