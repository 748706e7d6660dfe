/*
 * Keeps one inotify watch per directory of a tree and turns the kernel's raw events into lists of
 * changed files. Opening resolves the root, creates the descriptor and walks the tree once; a wait
 * then polls, reads events and finds their directory through the map from watch descriptor to
 * path. The same walk serves directories that appear later, this time also collecting the files
 * already in them. The walk fills the map, and the kernel's notice that a watch has ended removes
 * the entry.
 */
#include "zelk/watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace zelk::watch {

namespace stdfs = std::filesystem;

namespace {

// IN_CREATE is there for new directories; a new file waits for its IN_CLOSE_WRITE. IN_DONT_FOLLOW
// and IN_ONLYDIR make the kernel refuse a path that became a link or a file after the lstat check.
constexpr std::uint32_t kDirMask =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW | IN_ONLYDIR | IN_EXCL_UNLINK;

bool is_regular_no_follow(const stdfs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir_no_follow(const stdfs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string errno_message(const std::string& what, int err) { return std::string(what) + ": " + std::strerror(err); }

}  // namespace

struct Watcher::State {
  int fd = -1;
  stdfs::path root;
  Options options;
  std::unordered_map<int, stdfs::path> dirs;  // watch descriptor to directory
  int root_wd = -1;

  ~State() {
    if (fd >= 0) ::close(fd);
  }

  bool skipped(const stdfs::path& dir) const {
    if (!options.skip_dir || dir == root) return false;
    // For root /r and directory /r/a/b the filter is given a/b.
    return options.skip_dir(dir.lexically_relative(root));
  }

  // Watches `dir` and every directory below it that is no link and not
  // skipped; with `report`, the regular files found there are reported.
  void add_tree(const stdfs::path& dir, std::vector<Change>* report) {
    std::vector<stdfs::path> pending{dir};
    while (!pending.empty()) {
      const stdfs::path d = std::move(pending.back());
      pending.pop_back();
      if (dirs.size() >= options.max_dirs || skipped(d) || !is_dir_no_follow(d)) continue;
      // The watch goes in before the listing, so a file created in between shows up in the
      // listing, as an event, or both. For a directory already watched inotify returns the same
      // descriptor, and the assignment below then stores its new path after a move inside the
      // tree.
      const int wd = ::inotify_add_watch(fd, d.c_str(), kDirMask);
      if (wd < 0) continue;  // gone meanwhile, or the system's limit: the rest still works
      dirs[wd] = d;
      if (d == root) root_wd = wd;
      std::error_code ec;
      for (stdfs::directory_iterator it(d, ec), end; !ec && it != end; it.increment(ec)) {
        const auto type = it->symlink_status(ec).type();
        if (ec) {
          ec.clear();
          continue;
        }
        if (type == stdfs::file_type::directory) pending.push_back(it->path());
        else if (report && type == stdfs::file_type::regular) report->push_back({it->path()});
      }
    }
  }
};

Watcher::Watcher(std::unique_ptr<State> state) : state_(std::move(state)) {}
Watcher::Watcher(Watcher&&) noexcept = default;
Watcher& Watcher::operator=(Watcher&&) noexcept = default;
Watcher::~Watcher() = default;

const stdfs::path& Watcher::root() const { return state_->root; }
std::size_t Watcher::watched() const { return state_->dirs.size(); }

Result<Watcher> Watcher::open(const stdfs::path& root, Options options) {
  auto state = std::make_unique<State>();
  std::error_code ec;
  state->root = stdfs::canonical(root, ec);
  if (ec) return fail(errno_message("cannot watch " + root.string(), ENOENT));
  if (!is_dir_no_follow(state->root)) return fail("cannot watch " + root.string() + ": not a directory");
  state->options = std::move(options);
  state->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->fd < 0) return fail(errno_message("inotify_init1", errno));
  // Needs the options and the descriptor set above. Without a report list, files present at the
  // start are not reported.
  state->add_tree(state->root, nullptr);
  if (state->root_wd < 0) return fail(errno_message("cannot watch " + root.string(), errno));
  return Watcher(std::move(state));
}

Result<Batch> Watcher::wait(std::chrono::milliseconds timeout) {
  State& s = *state_;
  Batch batch;
  pollfd p{s.fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready < 0) {
    // A signal ends the wait early with an empty batch, just like a timeout.
    if (errno == EINTR) return batch;
    return fail(errno_message("poll", errno));
  }
  if (ready == 0) return batch;
  std::unordered_set<std::string> seen;
  auto report = [&](const stdfs::path& file) {
    if (seen.insert(file.string()).second) batch.changes.push_back({file});
  };
  alignas(inotify_event) char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(s.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;
      return fail(errno_message("read inotify", errno));
    }
    if (n == 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      // The length counts the padding after the name: a.rs is padded to 16 bytes, so the step is
      // 16 + 16 = 32.
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      // Tested before the lookup, as this event has wd -1 and belongs to no directory.
      if (ev->mask & IN_Q_OVERFLOW) {
        batch.overflowed = true;
        continue;
      }
      auto dir = s.dirs.find(ev->wd);
      if (dir == s.dirs.end()) continue;
      // A deleted directory keeps its entry until the IN_IGNORED that follows.
      if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        if (ev->wd == s.root_wd) batch.root_gone = true;
        continue;
      }
      if (ev->mask & IN_IGNORED) {
        s.dirs.erase(dir);
        continue;
      }
      if (ev->len == 0) continue;
      // A copy, since add_tree may rehash dirs and invalidate the iterator.
      const stdfs::path path = dir->second / ev->name;
      if (ev->mask & IN_ISDIR) {
        // A new or moved-in directory: watched now, its files reported.
        if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
          std::vector<Change> found;
          s.add_tree(path, &found);
          for (auto& c : found) report(c.path);
        }
        continue;
      }
      // The type is checked now, not at event time, so a file already removed again is left out.
      if ((ev->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) && is_regular_no_follow(path)) report(path);
    }
    // Drain what the kernel holds now; later events wait for the next call.
    pollfd again{s.fd, POLLIN, 0};
    if (::poll(&again, 1, 0) <= 0) break;
  }
  return batch;
}

}  // namespace zelk::watch
