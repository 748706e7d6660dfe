#include "zelk/pty.hpp"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace zelk::pty {
namespace {

Error os_error(int err) { return Error{std::strerror(err), Reason::io}; }

void set_cloexec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

bool is_executable_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Writes all of `size` bytes or gives up; for the child's report of a failed exec.
void write_all_raw(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

Result<Pair> open(std::uint16_t rows, std::uint16_t cols) {
  int master = -1;
  int slave = -1;
  struct winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return std::unexpected(os_error(errno));
  set_cloexec(master);
  set_cloexec(slave);
  return Pair{fs::UniqueFd(master), fs::UniqueFd(slave)};
}

Result<void> resize(int master, std::uint16_t rows, std::uint16_t cols) {
  struct winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (::ioctl(master, TIOCSWINSZ, &ws) != 0) return std::unexpected(os_error(errno));
  return {};
}

std::optional<std::string> find_program(const std::string& program, const std::vector<std::string>& env) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) return program;
  std::string_view path = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& entry : env) {
    if (entry.starts_with("PATH=")) path = std::string_view(entry).substr(5);
  }
  while (true) {
    const auto colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    std::string candidate = dir.empty() ? program : std::string(dir) + "/" + program;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

namespace {

// Every child started here, for the end of the program.
std::mutex g_children_mutex;
std::vector<std::weak_ptr<Child>> g_children;

void remember(const std::shared_ptr<Child>& child) {
  std::lock_guard lock(g_children_mutex);
  std::erase_if(g_children, [](const std::weak_ptr<Child>& c) {
    auto held = c.lock();
    return !held || held->reaped();
  });
  g_children.push_back(child);
}

// The group a child's signals go to; none when it cannot be told apart from
// the caller's own (the child alone is signalled then).
std::optional<pid_t> own_group(pid_t pid) {
  pid_t group = ::getpgid(pid);
  if (group <= 0) group = pid;
  if (group < 2 || group == ::getpgrp()) return std::nullopt;
  return group;
}

}  // namespace

Result<std::shared_ptr<Child>> spawn(const Launch& launch, int slave) {
  // Everything the child needs is prepared here: after fork only
  // async-signal-safe calls run.
  const auto resolved = find_program(launch.program, launch.env);
  if (!resolved) return std::unexpected(os_error(ENOENT));
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(launch.program.c_str()));
  for (const auto& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : launch.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const char* path = resolved->c_str();
  const char* cwd = launch.cwd.c_str();

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
  // A caller started with its standard streams closed gets low descriptors
  // back; the child's copies onto 0 to 2 must not land on the report pipe.
  if (report[1] < 3) {
    const int moved = ::fcntl(report[1], F_DUPFD_CLOEXEC, 3);
    const int err = errno;
    ::close(report[1]);
    if (moved < 0) {
      ::close(report[0]);
      return std::unexpected(os_error(err));
    }
    report[1] = moved;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(os_error(err));
  }
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGPIPE}) ::signal(sig, SIG_DFL);
    int err = 0;
    if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) err = errno;
    if (err == 0) {
      for (int fd = 0; fd < 3; ++fd) {
        if (::dup2(slave, fd) < 0) err = errno;
      }
    }
    if (err == 0 && cwd[0] != '\0' && ::chdir(cwd) != 0) err = errno;
    if (err == 0) {
      // Every inherited descriptor but the three and the report pipe goes.
      const int keep = report[1];
      if (keep > 3) ::syscall(SYS_close_range, 3U, static_cast<unsigned>(keep - 1), 0U);
      ::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0U, 0U);
      ::execve(path, argv.data(), envp.data());
      err = errno;
    }
    write_all_raw(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  int err = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof err)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(os_error(err));
  }
  auto child = std::make_shared<Child>(pid);
  remember(child);
  return child;
}

bool Child::reaped() const {
  std::lock_guard lock(mutex_);
  return reaped_;
}

void Child::reap_locked() {
  if (reaped_) return;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  // ECHILD: someone else collected it; nothing is left to wait for either way.
  if (r == pid_ || (r < 0 && errno == ECHILD)) reaped_ = true;
}

bool Child::try_reap() {
  std::lock_guard lock(mutex_);
  reap_locked();
  return reaped_;
}

void Child::reap_when_exited() {
  // Waits without collecting, so the id stays ours (a zombie) until the
  // status is taken under the lock; a concurrent kill never reaches a new
  // process that reused the id.
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (reaped_) return;
    }
    siginfo_t info{};
    const int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    if (r == 0 || errno == ECHILD) break;
    if (errno != EINTR) break;
  }
  std::lock_guard lock(mutex_);
  reap_locked();
}

void kill_group_later(const std::shared_ptr<Child>& child, pid_t group) {
  std::thread([child, group] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    {
      std::lock_guard lock(child->mutex_);
      // The leader's id, which is the group's, stays taken until the leader
      // is reaped; once reaped the id may name someone else's group.
      if (!child->reaped_) ::killpg(group, SIGKILL);
    }
    child->reap_when_exited();
  }).detach();
}

void hangup_and_reap(const std::shared_ptr<Child>& child) {
  if (!child) return;
  if (child->reaped()) return;
  const pid_t pid = child->pid();
  const auto group = own_group(pid);
  if (!group) {
    ::kill(pid, SIGKILL);
    reap_in_background(child);
    return;
  }
  ::killpg(*group, SIGHUP);
  kill_group_later(child, *group);
}

void end_all_children(std::chrono::milliseconds grace) {
  std::vector<std::shared_ptr<Child>> live;
  {
    std::lock_guard lock(g_children_mutex);
    for (const auto& c : g_children)
      if (auto held = c.lock(); held && !held->reaped()) live.push_back(std::move(held));
  }
  std::vector<std::optional<pid_t>> groups;
  for (const auto& child : live) {
    std::lock_guard lock(child->mutex_);
    groups.push_back(child->reaped_ ? std::nullopt : own_group(child->pid_));
    if (child->reaped_) continue;
    if (groups.back()) ::killpg(*groups.back(), SIGHUP);
    else ::kill(child->pid_, SIGKILL);
  }
  // Leaders are not collected before the kill: an unreaped leader keeps its
  // id, and so its group's, ours, and a member that ignored the hang-up goes
  // with the group.
  const auto deadline = std::chrono::steady_clock::now() + grace;
  auto all_exited = [&] {
    for (const auto& child : live) {
      std::lock_guard lock(child->mutex_);
      if (child->reaped_) continue;
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(child->pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == 0)
        return false;  // still running
    }
    return true;
  };
  while (!all_exited() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (std::size_t i = 0; i < live.size(); ++i) {
    {
      std::lock_guard lock(live[i]->mutex_);
      if (!live[i]->reaped_) {
        if (groups[i]) ::killpg(*groups[i], SIGKILL);
        else ::kill(live[i]->pid_, SIGKILL);
      }
    }
    live[i]->reap_when_exited();
  }
}

void reap_in_background(const std::shared_ptr<Child>& child) {
  if (!child || child->reaped()) return;
  std::thread([child] { child->reap_when_exited(); }).detach();
}

}  // namespace zelk::pty
