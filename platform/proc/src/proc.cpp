/*
 * Runs a child to completion with fork and execve, and serves its input and both outputs from one
 * poll loop. Whatever needs memory is prepared before the fork. The child then makes system calls
 * only and reports a failed start as a small record through a close-on-exec pipe, which the parent
 * reads before it does anything else with the child. From there the loop watches the pipes, a
 * pidfd, the deadline and the cancel flag until both outputs have ended and the child is reaped.
 * The poll override is process-wide state that concurrent runs share.
 */
#include "zelk/proc.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "zelk/fs.hpp"

extern char** environ;

namespace zelk::proc {

namespace detail {
namespace {
// A plain global without a lock, read on each pass of the wait loop: change it only while no other
// thread is in run().
PollFn poll_override = nullptr;
}  // namespace
void set_poll_for_testing(PollFn fn) { poll_override = fn; }
}  // namespace detail

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
// How often a run with a cancel flag looks at it while it waits.
constexpr int kCancelPollMs = 20;

using fs::errno_text;
using Fd = fs::UniqueFd;

struct Pipe {
  Fd read, write;
};

// pipe2 sets close-on-exec in the same step as it creates the pipe, so a fork on another thread
// cannot carry an end into an unrelated child and hold off end of file. On failure errno is left
// for the caller.
bool make_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  p.read = Fd(fds[0]);
  p.write = Fd(fds[1]);
  return true;
}

// Used on the parent's ends only. The two ends of a pipe are separate open file descriptions, so
// the child's ends stay blocking.
void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// stat follows symbolic links, so a link to an executable counts. The regular-file test is needed
// because a directory usually has its execute bit set as well.
bool is_executable_file(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<stdfs::path> which_in(std::string_view program, std::optional<std::string_view> path_var) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string_view::npos) {
    stdfs::path p{std::string(program)};
    if (is_executable_file(p)) return p;
    return std::nullopt;
  }
  // An unset PATH falls back to the C library's default search path.
  std::string_view dirs = path_var.value_or("/bin:/usr/bin");
  // The first match wins. "/a::/b" is tried as "/a", then ".", then "/b"; at the last entry find
  // gives npos and substr takes the rest.
  for (;;) {
    std::size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // An empty entry means the current directory.
    stdfs::path candidate = (dir.empty() ? stdfs::path(".") : stdfs::path(std::string(dir))) / std::string(program);
    if (is_executable_file(candidate)) {
      std::error_code ec;
      // A relative entry such as "bin" must be pinned to the current directory here, because the
      // child may change directory before execve.
      stdfs::path absolute = stdfs::absolute(candidate, ec);
      return ec ? candidate : absolute;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// An '=' in the name would move the border between name and value: "A=B" set to "x" would reach
// the child as A with the value "B=x".
bool valid_env_name(const std::string& name) {
  return !name.empty() && name.find('=') == std::string::npos && name.find('\0') == std::string::npos;
}

// What the child reports through the close-on-exec pipe when it cannot start.
struct ChildFailure {
  // Picks the message in run(): 1 names the directory, the other stages name only the program.
  int stage;  // 0: exec, 1: chdir, 2: descriptor setup
  int err;
};

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void child_main(int in_fd, int out_fd, int err_fd, int report_fd, const char* cwd, const char* path,
                             char* const* argv, char* const* envp, int death_signal, pid_t parent) {
  auto die = [&](int stage) {
    // errno is copied before write can change it. The record is far below PIPE_BUF, so it arrives
    // whole. _exit skips the exit handlers and stdio buffers copied from the parent.
    ChildFailure f{stage, errno};
    ssize_t ignored = ::write(report_fd, &f, sizeof f);
    (void)ignored;
    ::_exit(127);
  };
  ::setpgid(0, 0);
  // The request comes before the getppid check on purpose: in the other order, a parent dying
  // between the two would go unnoticed.
  if (death_signal != 0) {
    if (::prctl(PR_SET_PDEATHSIG, death_signal) != 0) die(2);
    // The parent may have died before the request was made: nobody would
    // send the signal then.
    if (::getppid() != parent) ::_exit(128 + death_signal);
  }
  // Signal mask and ignored signals survive execve. The parent blocked SIGPIPE before the fork, so
  // without this reset the program would start with it blocked.
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);

  const int sources[3] = {in_fd, out_fd, err_fd};
  // A dup2 copy has close-on-exec off, so 0, 1 and 2 stay open in the new program while the
  // originals close at execve.
  for (int target = 0; target < 3; ++target) {
    if (sources[target] == target) {
      // dup2 onto itself keeps close-on-exec; clear it by hand.
      if (::fcntl(target, F_SETFD, 0) != 0) die(2);
    } else if (::dup2(sources[target], target) < 0) {
      die(2);
    }
  }
  if (cwd != nullptr && ::chdir(cwd) != 0) die(1);
  ::execve(path, argv, envp);
  die(0);
  ::_exit(127);
}

// Blocks SIGPIPE in the calling thread for the lifetime of the object, so a
// child that closes its standard input early makes write() fail with EPIPE
// instead of ending this process. A SIGPIPE raised meanwhile is consumed.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pipe_only;
    ::sigemptyset(&pipe_only);
    ::sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    ::sigpending(&pending);
    // Remembered so that the destructor does not swallow a SIGPIPE that was already waiting before
    // this object existed.
    was_pending_ = ::sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old_);
  }
  ~SigpipeGuard() {
    // The signal must be taken before the old mask comes back, or it would be delivered at that
    // moment. The zero time-out makes sigtimedwait return at once when nothing is pending.
    if (raised_ && !was_pending_) {
      sigset_t pipe_only;
      ::sigemptyset(&pipe_only);
      ::sigaddset(&pipe_only, SIGPIPE);
      timespec zero{0, 0};
      while (::sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  // To be called after a write failed with EPIPE; otherwise the destructor leaves pending signals
  // alone.
  void raised() { raised_ = true; }

 private:
  sigset_t old_;
  bool was_pending_ = false;
  bool raised_ = false;
};

// A pidfd turns readable when the process ends, so poll can wait for the exit together with the
// pipes. On -1 the loop in run() falls back to asking waitpid at short intervals.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// Reads what is available, keeping at most `cap` bytes in all (0: no cap);
// false on end of file or a hard error.
bool drain(int fd, std::string& into, std::size_t cap) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      std::size_t keep = static_cast<std::size_t>(n);
      // With a cap of 1000 and 990 bytes held, a read of 64 keeps 10 and later reads keep 0, yet
      // reading goes on so the child never blocks.
      if (cap != 0) keep = into.size() >= cap ? 0 : std::min(keep, cap - into.size());
      into.append(buf, keep);
      // A short read means the pipe was emptied for now; end of file shows up at the next poll.
      if (static_cast<std::size_t>(n) < sizeof buf) return true;
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    return false;
  }
}

void fill_status(Output& out, int status) {
  if (WIFEXITED(status)) {
    out.exit_code = WEXITSTATUS(status);
    out.signal = 0;
  } else if (WIFSIGNALED(status)) {
    out.exit_code = -1;
    out.signal = WTERMSIG(status);
  }
}

// With WNOHANG a result of 0 means the child is still running.
pid_t wait_retry(pid_t pid, int* status, int flags) {
  pid_t r;
  do {
    r = ::waitpid(pid, status, flags);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

std::optional<stdfs::path> which(std::string_view program, const std::optional<std::string>& path_var) {
  return which_in(program, path_var ? std::optional<std::string_view>(*path_var) : std::nullopt);
}

Result<Output> run(const Command& command) {
  const std::string& program = command.program;
  auto start_error = [&](int err) { return fail(fmt::format("failed to start {}: {}", program, errno_text(err))); };

  // Everything the child needs is prepared here: after fork it may only make
  // async-signal-safe calls.
  std::map<std::string, std::string> env;
  if (!command.clear_env) {
    // emplace keeps the first of two entries with the same name; entries without a name are
    // skipped.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      std::string_view entry(*e);
      std::size_t eq = entry.find('=');
      if (eq == std::string_view::npos || eq == 0) continue;
      env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
  }
  // Applied in order, so the last pair for a name decides.
  for (const auto& [name, value] : command.env) {
    if (!valid_env_name(name) || (value && value->find('\0') != std::string::npos)) {
      return fail(fmt::format("failed to start {}: invalid environment variable `{}`", program, name));
    }
    if (value) env[name] = *value;
    else env.erase(name);
  }
  std::vector<std::string> env_entries;
  env_entries.reserve(env.size());
  for (const auto& [name, value] : env) env_entries.push_back(name + "=" + value);

  if (program.find('\0') != std::string::npos) return start_error(EINVAL);
  for (const auto& a : command.args) {
    if (a.find('\0') != std::string::npos) {
      return fail(fmt::format("failed to start {}: an argument contains a NUL byte", program));
    }
  }
  // A relative path such as "./build.sh" names a file in the child's working
  // directory, where it is executed.
  std::string lookup = program;
  if (command.cwd && program.find('/') != std::string::npos && program.front() != '/') {
    std::error_code ec;
    stdfs::path in_cwd = stdfs::absolute(*command.cwd / program, ec);
    if (!ec) lookup = in_cwd.string();
  }
  // Looked up after the overrides, so the search uses the PATH the child will get, not this
  // process's.
  auto path_it = env.find("PATH");
  auto resolved = which_in(lookup, path_it == env.end() ? std::nullopt
                                                          : std::optional<std::string_view>(path_it->second));
  // The lookup only says that nothing was found. A second look at a path tells apart a missing
  // file (stat's errno), a directory (EISDIR) and a file without execute permission (EACCES).
  if (!resolved) {
    if (lookup.find('/') != std::string::npos) {
      struct stat st {};
      if (::stat(lookup.c_str(), &st) != 0) return start_error(errno);
      return start_error(S_ISDIR(st.st_mode) ? EISDIR : EACCES);
    }
    return start_error(ENOENT);
  }
  const std::string exec_path = resolved->string();
  std::string cwd;
  if (command.cwd) cwd = command.cwd->string();

  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  // argv[0] is the name as the caller gave it, not the resolved path. These pointers refer to the
  // strings of `command` and `env_entries`, which must stay unchanged until the fork.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(env_entries.size() + 1);
  for (auto& e : env_entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  Pipe in, out, err, report;
  if (!make_pipe(out) || !make_pipe(err) || !make_pipe(report)) return start_error(errno);
  Fd devnull;
  if (command.stdin_data) {
    if (!make_pipe(in)) return start_error(errno);
  } else {
    devnull = Fd(fs::open_retry("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!devnull) return start_error(errno);
  }
  const int child_in = command.stdin_data ? in.read.get() : devnull.get();

  if (command.parent_death_signal < 0 || command.parent_death_signal >= NSIG)
    return fail(fmt::format("failed to start {}: no signal {}", program, command.parent_death_signal));
  // Read before the fork: asked only in the child, getppid could already name the process that
  // adopted it.
  const pid_t self = ::getpid();
  SigpipeGuard sigpipe;
  pid_t pid = ::fork();
  if (pid < 0) return start_error(errno);
  if (pid == 0) {
    child_main(child_in, out.write.get(), err.write.get(), report.write.get(), command.cwd ? cwd.c_str() : nullptr,
               exec_path.c_str(), argv.data(), envp.data(), command.parent_death_signal, self);
  }
  // Set the group from this side too, so a time-out right after fork still
  // reaches the whole group. EACCES once the child has exec'd is harmless.
  ::setpgid(pid, pid);

  // The parent must drop its copies of the child's ends. An open write end here would keep the
  // outputs from ending and leave the report read below blocked forever.
  in.read.reset();
  out.write.reset();
  err.write.reset();
  report.write.reset();
  devnull.reset();

  ChildFailure failure{};
  ssize_t got;
  // Blocks until execve closes the last write end, which reads as 0 bytes, or until a failure
  // record arrives.
  do {
    got = ::read(report.read.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    int status = 0;
    wait_retry(pid, &status, 0);
    if (failure.stage == 1) {
      return fail(fmt::format("failed to start {}: cannot change directory to {}: {}", program, cwd,
                              errno_text(failure.err)));
    }
    return start_error(failure.err);
  }
  report.read.reset();

  Output result;
  // The time-out counts from here, after the start is confirmed.
  const auto deadline = command.timeout ? std::optional(Clock::now() + *command.timeout) : std::nullopt;
  std::string_view pending;
  if (command.stdin_data) {
    pending = *command.stdin_data;
    set_nonblocking(in.write.get());
    // Empty input is closed at once: a write of zero bytes would never reach the branch that
    // closes the pipe.
    if (pending.empty()) in.write.reset();
  }
  set_nonblocking(out.read.get());
  set_nonblocking(err.read.get());
  // The child is not reaped yet, so its pid cannot have been reused.
  Fd pidfd(open_pidfd(pid));
  bool reaped = false;

  auto try_reap = [&](int flags) {
    int status = 0;
    pid_t r = wait_retry(pid, &status, flags);
    if (r == pid) {
      fill_status(result, status);
      reaped = true;
    }
  };

  // Each condition matters: an exited child may leave unread output or a background process
  // holding the pipes, and a child may close its outputs and run on.
  while (out.read || err.read || !reaped) {
    if (!out.read && !err.read && !pidfd) {
      // No descriptor left to wait on: poll the child's state.
      try_reap(WNOHANG);
      if (reaped) break;
    }
    int wait_ms = -1;
    if (deadline) {
      // Rounded up, so 0.4 ms left waits 1 ms instead of spinning with 0. The upper bound keeps
      // the value within int.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      wait_ms = left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
    }
    if (!out.read && !err.read && !pidfd) wait_ms = wait_ms < 0 ? 10 : std::min(wait_ms, 10);
    if (command.cancel) wait_ms = wait_ms < 0 ? kCancelPollMs : std::min(wait_ms, kCancelPollMs);

    pollfd fds[4];
    int n = 0;
    int i_out = -1, i_err = -1, i_in = -1, i_pid = -1;
    if (out.read) { i_out = n; fds[n++] = {out.read.get(), POLLIN, 0}; }
    if (err.read) { i_err = n; fds[n++] = {err.read.get(), POLLIN, 0}; }
    if (in.write) { i_in = n; fds[n++] = {in.write.get(), POLLOUT, 0}; }
    // A reaped child's pidfd stays readable and would make each poll return at once.
    if (pidfd && !reaped) { i_pid = n; fds[n++] = {pidfd.get(), POLLIN, 0}; }

    int ready = (detail::poll_override ? detail::poll_override : ::poll)(fds, static_cast<nfds_t>(n), wait_ms);
    if (ready < 0 && errno != EINTR) {
      // Without poll there is no deadline to keep: end the child now rather
      // than wait for it without one, and say the run failed.
      const int err = errno;
      ::kill(-pid, SIGKILL);
      if (!reaped) try_reap(0);
      return fail(fmt::format("failed to wait for {}: {}", program, errno_text(err)));
    }

    // Tested before the deadline, so a run that meets both ends as cancelled only. The negative
    // pid addresses the group. SIGKILL cannot be caught, and the final non-blocking drains take
    // what is left without waiting for end of file.
    if (command.cancel && command.cancel->load()) {
      ::kill(-pid, SIGKILL);
      result.cancelled = true;
      if (!reaped) try_reap(0);
      if (out.read) drain(out.read.get(), result.out, command.max_output);
      if (err.read) drain(err.read.get(), result.err, command.max_output);
      break;
    }
    if (deadline && Clock::now() >= *deadline) {
      ::kill(-pid, SIGKILL);
      result.timed_out = true;
      if (!reaped) try_reap(0);
      if (out.read) drain(out.read.get(), result.out, command.max_output);
      if (err.read) drain(err.read.get(), result.err, command.max_output);
      break;
    }
    if (ready <= 0) continue;

    // Any event leads to a read, since a closed pipe may report POLLHUP without POLLIN and only
    // read shows the end.
    if (i_out >= 0 && fds[i_out].revents != 0 && !drain(out.read.get(), result.out, command.max_output)) out.read.reset();
    if (i_err >= 0 && fds[i_err].revents != 0 && !drain(err.read.get(), result.err, command.max_output)) err.read.reset();
    if (i_in >= 0 && fds[i_in].revents != 0) {
      if (fds[i_in].revents & (POLLERR | POLLHUP)) {
        in.write.reset();  // the child closed its input
      } else {
        // Non-blocking and possibly partial. Taking turns with the reads avoids a deadlock with a
        // child like cat, which stops reading while its output pipe is full.
        ssize_t w = ::write(in.write.get(), pending.data(), std::min<std::size_t>(pending.size(), 65536));
        if (w > 0) {
          pending.remove_prefix(static_cast<std::size_t>(w));
          if (pending.empty()) in.write.reset();
        } else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          if (errno == EPIPE) sigpipe.raised();
          in.write.reset();
        }
      }
    }
    if (i_pid >= 0 && fds[i_pid].revents != 0) try_reap(WNOHANG);
  }
  if (!reaped) try_reap(0);
  return result;
}

}  // namespace zelk::proc
