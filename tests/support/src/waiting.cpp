/*
 * Finds blocked flock callers by matching a file's device and inode against /proc/locks, polls
 * until enough of them wait, and runs a body in a forked child that an alarm ends.
 */
#include "zelk_test/waiting.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <thread>

namespace zelk_test {

int flock_waiters(const std::filesystem::path& file) {
  struct stat st {};
  // A missing file counts as no waiters, so polling may start before the file exists.
  if (::stat(file.c_str(), &st) != 0) return 0;
  // Lines read "1: -> FLOCK  ADVISORY  WRITE 4242 fd:01:123456 0 EOF"; the
  // device is major:minor in hex, the inode in decimal.
  std::ostringstream id;
  // `setw` holds for one output only, hence the repeat: major 8, minor 1 gives "08:01:".
  id << std::hex << std::setfill('0') << std::setw(2) << major(st.st_dev) << ':' << std::setw(2) << minor(st.st_dev)
     << ':' << std::dec << st.st_ino;
  const std::string want = id.str();
  std::ifstream locks("/proc/locks");
  int count = 0;
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") == std::string::npos || line.find("FLOCK") == std::string::npos) continue;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      // Compares whole words, so inode 123 does not match a line for 1234.
      if (word == want) {
        ++count;
        break;
      }
    }
  }
  return count;
}

bool wait_for_flock_waiters(const std::filesystem::path& file, int count, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (flock_waiters(file) < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // polls the event itself
  }
  return true;
}

// SIGALRM's default action kills the child, which then counts as not exited and gives -1. `_exit`
// skips the exit handlers and stream buffers inherited from the parent. Only the low 8 bits of the
// body's result survive: 256 arrives as 0.
int run_bounded(const std::function<int()>& body, std::chrono::seconds limit) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::alarm(static_cast<unsigned>(limit.count()));
    ::_exit(body());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zelk_test
