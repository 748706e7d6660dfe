// Running the host in the background, stopping it and reporting on it. The
// running host is the process that holds the PID-file lock: a stale file,
// whatever process its number names now, is never signalled.

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "host/host_service/host.hpp"
#include "zelk/fs.hpp"

namespace zelk::host {

namespace {

std::string paint(bool on, std::string_view code, std::string_view t) {
  return on ? "\x1b[" + std::string(code) + "m" + std::string(t) + "\x1b[0m" : std::string(t);
}

std::vector<std::string> foreground_args(const std::filesystem::path& program, const StartOptions& o) {
  std::vector<std::string> args = {program.string(), "host", "start", "--foreground", "--port",
                                   std::to_string(o.port)};
  if (o.tunnel) args.emplace_back("--tunnel");
  if (o.no_tls) args.emplace_back("--no-tls");
  return args;
}

// Starts the child in its own session with standard input on /dev/null and
// both output streams on `log_fd`; an exec failure comes back through a pipe.
Result<pid_t> spawn_detached(const std::vector<std::string>& args, int log_fd) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  const int null_fd = fs::open_retry("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return fail(std::string("/dev/null: ") + std::strerror(errno));
  }
  const pid_t child = ::fork();
  if (child < 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    ::close(null_fd);
    return fail(std::string("fork: ") + std::strerror(e));
  }
  if (child == 0) {
    ::setsid();
    ::dup2(null_fd, 0);
    ::dup2(log_fd, 1);
    ::dup2(log_fd, 2);
    ::execv(argv[0], argv.data());
    const int e = errno;
    ssize_t ignored = ::write(report[1], &e, sizeof e);
    static_cast<void>(ignored);
    ::_exit(127);
  }
  ::close(report[1]);
  ::close(null_fd);
  int exec_errno = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &exec_errno, sizeof exec_errno);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == sizeof exec_errno) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return fail("cannot start " + args.front() + ": " + std::strerror(exec_errno));
  }
  return child;
}

// Sends SIGTERM to `pid` only while it is still the lock holder: the process
// is pinned by a pidfd first, then the lock is checked again, so a number
// freed and reused in between is never signalled.
void signal_host(const Paths& paths, pid_t pid) {
#ifdef SYS_pidfd_open
  const long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
  if (pidfd >= 0) {
    if (read_running_pid(paths) == pid) ::syscall(SYS_pidfd_send_signal, static_cast<int>(pidfd), SIGTERM, nullptr, 0);
    ::close(static_cast<int>(pidfd));
    return;
  }
  if (errno != ENOSYS) return;  // the process is gone already
#endif
  if (read_running_pid(paths) == pid) ::kill(pid, SIGTERM);
}

}  // namespace

Result<void> daemonize(const repo::Context& ctx, const std::filesystem::path& program, const StartOptions& options,
                       const Output& output) {
  const Paths paths = dirs_path(ctx);
  if (auto pid = read_running_pid(paths)) {
    output.err << "  Mothership is already running (PID " << *pid << "). Use `zelk host stop` first.\n";
    return {};
  }
  // The log receives the first run's credentials: owner-only from creation.
  if (auto made = make_state_dir(paths); !made) return std::unexpected(made.error());
  const int log_fd = fs::open_retry(paths.log().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (log_fd < 0) return fail("cannot open " + paths.log().string() + ": " + std::strerror(errno));
  auto child = spawn_detached(foreground_args(program, options), log_fd);
  ::close(log_fd);
  if (!child) return std::unexpected(child.error());

  // Ready once the child holds the PID-file lock; a child that ends first
  // failed to start (its reason is in the log).
  for (int waited_ms = 0;; waited_ms += 10) {
    int status = 0;
    if (::waitpid(*child, &status, WNOHANG) == *child)
      return fail("the mothership stopped during start-up (see " + paths.log().string() + ")");
    if (read_running_pid(paths) == *child) break;
    if (waited_ms >= 30'000) return fail("the mothership did not start within 30 s (see " + paths.log().string() + ")");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool c = output.colour;
  output.out << "\n  " << paint(c, "1;32", "✓") << " Mothership daemon started (PID " << *child << ")\n"
             << "  " << paint(c, "2", "•") << " Logs: " << paths.log().string() << "\n"
             << "  " << paint(c, "2", "•") << " Stop with: zelk host stop\n\n";
  output.out.flush();
  return {};
}

bool stop_daemon(const repo::Context& ctx, const Output& output) {
  const Paths paths = dirs_path(ctx);
  const bool c = output.colour;
  auto pid = read_running_pid(paths);
  if (!pid) {
    output.out << "  " << paint(c, "34", "ℹ") << " No running mothership found\n";
    return false;
  }
  signal_host(paths, *pid);
  // Answer once it has gone, so a start right after a stop finds the lock
  // free. The file it leaves is stale and harmless: the next host takes it.
  for (int waited_ms = 0; waited_ms < 10'000 && read_running_pid(paths) == pid; waited_ms += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  output.out << "  " << paint(c, "1;32", "✓") << " Mothership stopped (PID " << *pid << ")\n";
  return true;
}

void daemon_status(const repo::Context& ctx, const Output& output) {
  const Paths paths = dirs_path(ctx);
  const bool c = output.colour;
  auto& out = output.out;
  auto pid = read_running_pid(paths);
  if (!pid) {
    out << "  " << paint(c, "31", "●") << " Mothership is " << paint(c, "1;31", "not running") << "\n";
    return;
  }
  out << "  " << paint(c, "32", "●") << " Mothership daemon is " << paint(c, "1;32", "running") << " (PID " << *pid
      << ")\n";
  out << "  " << paint(c, "2", "•") << " Logs: " << paths.log().string() << "\n";
  auto log = fs::read_file(paths.log(), {.max_bytes = 64 << 20});
  if (!log) return;
  std::vector<std::string_view> lines;
  std::string_view rest = *log;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  if (lines.empty()) return;
  out << "  " << paint(c, "2", "•") << " Recent log:\n";
  for (std::size_t i = lines.size() > 5 ? lines.size() - 5 : 0; i < lines.size(); ++i)
    out << "    " << paint(c, "2", lines[i]) << "\n";
}

}  // namespace zelk::host
