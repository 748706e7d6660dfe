#pragma once
// Child processes: explicit argument list, working directory, environment,
// time-out and captured output. No shell is involved.

#include <poll.h>

#include <atomic>
#include <cstddef>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::proc {

struct Command {
  std::string program;  // a path, or a name looked up on PATH
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  // Variables to set (value) or remove (nullopt) on top of the inherited environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  bool clear_env = false;  // start from an empty environment
  std::optional<std::chrono::milliseconds> timeout;
  // Standard input: the given bytes, or /dev/null when absent.
  std::optional<std::string> stdin_data;
  // When set and it turns true, the whole group is killed at once and the
  // run ends with `cancelled` (looked at every few milliseconds).
  const std::atomic<bool>* cancel = nullptr;
  // When not 0, the child is sent this signal as soon as the thread that
  // started it ends (the process dying included), so a child never outlives
  // a runner that was killed. A parent already gone by the time the child
  // is set up ends the child at once. Only `run` honours it.
  int parent_death_signal = 0;
  // When not 0, at most this many bytes of each of standard output and
  // standard error are kept; the rest is read and dropped, so a child that
  // writes without end neither fills memory nor blocks on a full pipe.
  // Only `run` honours it.
  std::size_t max_output = 0;
  // Only `spawn` honours these two. The child leads a new session, so
  // neither the caller's terminal nor a signal to the caller's process group
  // reaches it.
  bool new_session = false;
  // Standard output and standard error both go to this open descriptor
  // (a log file) instead of pipes or the caller's own.
  int output_fd = -1;
};

struct Output {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;      // the signal number when ended by one
  bool timed_out = false;
  bool cancelled = false;
  std::string out;
  std::string err;
  bool success() const { return exit_code == 0 && !timed_out && !cancelled; }
};

// Runs to completion in its own process group; on time-out the whole group is
// killed and timed_out is set. An error when the program cannot be started, or
// when waiting for it fails (the group is killed then, never waited for without
// the deadline).
Result<Output> run(const Command& command);

// The full path of a program found on the given PATH value (or the path itself
// when it contains '/'). The value is the caller's, never read from the
// process here; an unset one is the C library's default search path, as for a
// child started without PATH.
std::optional<std::filesystem::path> which(std::string_view program, const std::optional<std::string>& path_var);

namespace detail {
// The poll(2) the runner waits with; a test puts a failing one in its place
// (nullptr: the system's).
using PollFn = int (*)(pollfd*, nfds_t, int);
void set_poll_for_testing(PollFn fn);
}  // namespace detail

}  // namespace zelk::proc
