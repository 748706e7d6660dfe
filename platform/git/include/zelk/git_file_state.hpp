#pragma once
// The state of a file in a repository's stores as the file system tells it, for readers
// that keep what they read of a file (its mapping, its checked contents) across reads and
// must read it again once it is replaced or written.

#include <sys/stat.h>

#include <ctime>
#include <optional>

namespace zelk::git {

struct FileState {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::timespec mtime{};
  std::timespec ctime{};

  static FileState of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }
  // The file at `path`, a link taken as itself; nothing when it is not there.
  static std::optional<FileState> at(const char* path) {
    struct stat st {};
    if (::lstat(path, &st) != 0) return std::nullopt;
    return of(st);
  }

  // A file replaced has another inode; one written in place another size or times.
  friend bool operator==(const FileState& a, const FileState& b) {
    auto same = [](const std::timespec& x, const std::timespec& y) {
      return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
    };
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && same(a.mtime, b.mtime) && same(a.ctime, b.ctime);
  }

  // Whether a later change is sure to show in the state: the file system's clock ticks
  // coarsely, so a change made within a second of the one seen may leave the times as
  // they were, and what was read of a file that recent is not kept. A change after that
  // sets a modification time not seen before (one set back by hand sets the change time).
  bool settled() const {
    std::timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    return now.tv_sec - mtime.tv_sec > 1;
  }
};

}  // namespace zelk::git
