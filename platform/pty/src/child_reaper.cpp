/*
 * Keeps spawned children in one mutex-guarded map by process id and stops them with SIGTERM, then
 * SIGKILL. Both the guard's destructor and the exit sweep take an id out of the map before handing
 * it to terminate_tree, which signals and polls without holding the lock. Polling leaves an exited
 * child unreaped, so its owner can still collect the status.
 */
#include "zelk/child_reaper.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

namespace zelk::child_reaper {
namespace {

std::mutex& table_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::uint32_t, std::string>& table() {
  static std::map<std::uint32_t, std::string> t;
  return t;
}

// Gone: kill(pid, 0) fails with anything but EPERM, or the child has exited
// and waits to be reaped (looked at with WNOWAIT, so its owner still can).
bool gone(std::uint32_t pid) {
  const auto p = static_cast<pid_t>(pid);
  if (::kill(p, 0) != 0) return errno != EPERM;
  siginfo_t info{};
  // With WNOHANG, waitid also returns 0 for a child still running; si_signo then stays 0, which
  // tells the two cases apart.
  if (::waitid(P_PID, static_cast<id_t>(p), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_signo != 0) return true;
  return false;
}

void signal_tree(std::uint32_t pid, int sig) {
  const auto p = static_cast<pid_t>(pid);
  if (::kill(-p, sig) == -1) ::kill(p, sig);
}

}  // namespace

void own_process_group() noexcept { ::setsid(); }

void track(std::optional<std::uint32_t> pid, const std::string& what) {
  if (!pid) return;
  std::lock_guard lock(table_mutex());
  table()[*pid] = what;
}

void forget(std::optional<std::uint32_t> pid) {
  if (!pid) return;
  std::lock_guard lock(table_mutex());
  table().erase(*pid);
}

bool wait_for_exit(std::uint32_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The test before the deadline: an end during the last pause still counts.
    if (gone(pid)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Outcome terminate_tree(std::uint32_t pid) {
  // Id 0 must stop here, because kill(0, sig) would signal the caller's own process group.
  if (pid == 0 || gone(pid)) return Outcome::not_running;
  signal_tree(pid, SIGTERM);
  if (wait_for_exit(pid, std::chrono::milliseconds(1500))) return Outcome::terminated;
  signal_tree(pid, SIGKILL);
  if (wait_for_exit(pid, std::chrono::milliseconds(500))) return Outcome::killed;
  return Outcome::survived;
}

std::vector<Stopped> sweep() {
  std::map<std::uint32_t, std::string> taken;
  {
    std::lock_guard lock(table_mutex());
    // The swap keeps the lock brief, as each stop can block about 2 s; three children that survive
    // SIGKILL take about 6 s.
    taken.swap(table());
  }
  std::vector<Stopped> out;
  for (auto& [pid, what] : taken) {
    const Outcome o = terminate_tree(pid);
    if (o != Outcome::not_running) out.push_back({pid, std::move(what), o});
  }
  return out;
}

TreeGuard::~TreeGuard() {
  const auto pid = std::exchange(pid_, std::nullopt);
  if (!pid) return;
  forget(pid);
  if (offload_) {
    const std::uint32_t id = *pid;
    // The id is captured by value because the guard may be gone before the pool runs this.
    offload_([id] { terminate_tree(id); });
    return;
  }
  terminate_tree(*pid);
}

}  // namespace zelk::child_reaper
