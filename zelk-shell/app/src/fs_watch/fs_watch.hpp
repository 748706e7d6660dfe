#pragma once
// A small file-system watcher over inotify: a folder alone or with every
// folder below it, each change handed to a callback on the watcher's own
// thread. A recursive watch follows folders made later and leaves out the
// trees its filter names, so a build's output or a package folder costs no
// watches. Destroying the watcher stops the callbacks before it returns.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zelk/error.hpp"

namespace zelk_shell::fs_watch {

enum class Kind { create, modify, remove, access, other };

struct Event {
  Kind kind;
  std::vector<std::filesystem::path> paths;
};

struct Options {
  bool recursive = false;
  // Folders for which this is true are neither watched nor entered.
  std::function<bool(const std::filesystem::path&)> skip_dir;
};

class Watcher {
 public:
  using Handler = std::function<void(const Event&)>;
  // The inotify instance and its thread ("watcher init" failures).
  static zelk::Result<std::unique_ptr<Watcher>> create(Handler handler);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Starts watching `dir` ("watch" failures: a missing folder, no watches left).
  zelk::Result<void> watch(const std::filesystem::path& dir, Options options = {});

 private:
  struct Impl;
  explicit Watcher(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;  // shared with the thread, which may outlive a release from its own handler
};

}  // namespace zelk_shell::fs_watch
