#pragma once
// A child process that runs on its own: started with its standard output and
// standard error as pipes to this process, read by the caller as the output
// comes, and waited for separately. For programs that stream (a coding agent
// printing its progress), where `run`'s capture-then-return does not fit.

#include <sys/types.h>

#include "zelk/error.hpp"
#include "zelk/fs.hpp"
#include "zelk/proc.hpp"

namespace zelk::proc {

class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child never waited for is left running (the caller chose not to wait).
  ~Child() = default;

  pid_t pid() const { return pid_; }
  // The read ends of the pipes (blocking); each can be taken once.
  fs::UniqueFd take_stdout() { return std::move(out_); }
  fs::UniqueFd take_stderr() { return std::move(err_); }
  // Waits for the end: the exit code, or -1 when a signal ended it.
  Result<int> wait();

 private:
  friend Result<Child> spawn(const Command& command, bool inherit_stdin, bool inherit_output);
  Child(pid_t pid, fs::UniqueFd out, fs::UniqueFd err) : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}
  pid_t pid_ = -1;
  fs::UniqueFd out_;
  fs::UniqueFd err_;
};

// Starts `command` (program, arguments, working directory and environment;
// its time-out and standard-input bytes do not apply) with standard input
// /dev/null, or this process's own when `inherit_stdin`. The error is the
// operating system's text when the program or the directory cannot be used.
// With `inherit_output` the child writes to this process's own standard
// output and error (a terminal stays a terminal) and its pipes read as ended.
Result<Child> spawn(const Command& command, bool inherit_stdin = false, bool inherit_output = false);

}  // namespace zelk::proc
