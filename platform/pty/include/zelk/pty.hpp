#pragma once
// Pseudo-terminals: a master/slave pair from openpty, a program started on the
// slave side as the leader of a session of its own, resizing, and the end of
// such a program: its process group hung up at once and killed a little later,
// and its exit status collected exactly once, so no ended child stays a zombie.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/fs.hpp"

namespace zelk::pty {

struct Pair {
  fs::UniqueFd master;
  fs::UniqueFd slave;
};

// A pair of the given size in character cells (pixel sizes 0). Both ends are
// close-on-exec.
Result<Pair> open(std::uint16_t rows, std::uint16_t cols);

// Sets the terminal's size; the error is the operating system's text.
Result<void> resize(int master, std::uint16_t rows, std::uint16_t cols);

struct Launch {
  std::string program;            // a path, or a name looked up on the PATH of `env`
  std::vector<std::string> args;  // without the program itself
  std::vector<std::string> env;   // the whole environment, NAME=value
  std::string cwd;
};

// The PATH entry (or the program itself when it holds a '/') that names an
// executable file, looked up in the PATH of `env`; nothing when none does.
std::optional<std::string> find_program(const std::string& program, const std::vector<std::string>& env);

// A child started on a pseudo-terminal. Its status is collected exactly once,
// by whichever of `reap_when_exited` and the delayed kill of `hangup` sees the
// exit first; until then the id stays a zombie at worst, so it never names a
// different process while this handle has not reaped it.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // True once its status has been collected.
  bool reaped() const;
  // Blocks until the child has exited, then collects its status.
  void reap_when_exited();
  // Collects the status if the child has already exited; true when reaped.
  bool try_reap();

 private:
  friend void kill_group_later(const std::shared_ptr<Child>& child, pid_t group);
  friend void end_all_children(std::chrono::milliseconds grace);
  void reap_locked();

  pid_t pid_;
  mutable std::mutex mutex_;
  bool reaped_ = false;
};

// Starts the program on the slave side: standard input, output and error are
// the slave, the child leads a new session with the terminal as its
// controlling terminal, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM and SIGALRM
// are back at their default action, no signal is blocked and every other
// descriptor is closed. The error is the operating system's text (a missing
// program is "No such file or directory").
Result<std::shared_ptr<Child>> spawn(const Launch& launch, int slave);

// Ends the child's process group without waiting: SIGHUP to the group now,
// and from a short-lived thread SIGKILL to the group 400 ms later, then the
// child's status is collected. A child whose group cannot be told apart from
// the caller's own (a group below 2, or the caller's group) is killed alone.
// Returns at once.
void hangup_and_reap(const std::shared_ptr<Child>& child);

// For a program about to end, where a detached later kill would not outlive
// it: every child `spawn` started that is not reaped yet has its group hung up
// now, and the groups whose leader is still there after `grace` are killed;
// returns once each leader is reaped.
void end_all_children(std::chrono::milliseconds grace);

// Starts a detached thread that collects the child's status once it has
// exited (after the end of its terminal output, say). Returns at once.
void reap_in_background(const std::shared_ptr<Child>& child);

}  // namespace zelk::pty
