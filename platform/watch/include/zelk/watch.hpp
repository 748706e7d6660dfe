#pragma once
// Recursive file-change notification over inotify. A file is reported when
// a writer closes it or when it is moved (or renamed) into the tree, so a
// file written in many chunks is reported once, after the last one; a
// directory that appears is watched at once and the regular files already
// in it are reported, so nothing written into it before its watch was in
// place is missed. No link is followed: a link to a directory is never
// entered, and only regular files are reported. Directories the caller's
// filter names are not entered.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::watch {

struct Options {
  // A directory (given relative to the root) that is not watched, with
  // everything below it.
  std::function<bool(const std::filesystem::path& relative)> skip_dir;
  // Directories watched at most; further ones are left out.
  std::size_t max_dirs = 16384;
};

struct Change {
  std::filesystem::path path;  // absolute: the root joined with the file's relative path
};

// What one wait gave: the files written or moved in, in arrival order, one
// entry per file per wait; `root_gone` once the root was deleted or moved.
struct Batch {
  std::vector<Change> changes;
  bool root_gone = false;
  bool overflowed = false;  // the kernel dropped events: a rescan would tell more
};

class Watcher {
 public:
  static Result<Watcher> open(const std::filesystem::path& root, Options options = {});
  Watcher(Watcher&&) noexcept;
  Watcher& operator=(Watcher&&) noexcept;
  ~Watcher();

  const std::filesystem::path& root() const;
  // Waits at most `timeout` for notifications and gives what came (nothing
  // when the time passed). An error only when the descriptor fails.
  Result<Batch> wait(std::chrono::milliseconds timeout);
  // The number of directories watched.
  std::size_t watched() const;

 private:
  struct State;
  explicit Watcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zelk::watch
