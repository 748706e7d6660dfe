#include "fs_watch/fs_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "zelk/fs.hpp"

namespace zelk_shell::fs_watch {

namespace stdfs = std::filesystem;

namespace {
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_CLOSE_WRITE | IN_DELETE_SELF | IN_ONLYDIR;

Kind kind_of(std::uint32_t mask) {
  if (mask & IN_CREATE) return Kind::create;
  if (mask & (IN_DELETE | IN_DELETE_SELF)) return Kind::remove;
  if (mask & (IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO)) return Kind::modify;
  if (mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_OPEN | IN_ACCESS)) return Kind::access;
  return Kind::other;
}
}  // namespace

struct Watcher::Impl {
  Handler handler;
  zelk::fs::UniqueFd inotify;
  zelk::fs::UniqueFd stop;
  std::mutex mutex;  // the maps below
  std::map<int, stdfs::path> dirs;
  std::map<int, Options> options;  // of the watch each folder belongs to
  std::thread thread;

  // Adds one folder (and, for a recursive watch, those below it); the first
  // folder's failure is the result, the others' are passed over.
  zelk::Result<void> add(const stdfs::path& dir, const Options& o, bool top) {
    if (o.skip_dir && !top && o.skip_dir(dir)) return {};
    const int wd = ::inotify_add_watch(inotify.get(), dir.c_str(), kMask);
    if (wd < 0) {
      if (top) return zelk::fail(zelk::fs::errno_text(errno));
      return {};
    }
    {
      std::lock_guard lock(mutex);
      dirs[wd] = dir;
      options[wd] = o;
    }
    if (!o.recursive) return {};
    std::error_code ec;
    for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      // A directory that cannot be watched is skipped; the others still are.
      if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) (void)add(it->path(), o, false);
    }
    return {};
  }

  void run() {
    alignas(inotify_event) char buf[64 * 1024];
    pollfd fds[2] = {{inotify.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
    while (true) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      const ssize_t n = ::read(inotify.get(), buf, sizeof buf);
      if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return;
      }
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        stdfs::path dir;
        Options o;
        {
          std::lock_guard lock(mutex);
          auto it = dirs.find(e->wd);
          if (it == dirs.end()) continue;
          dir = it->second;
          o = options[e->wd];
          if (e->mask & IN_IGNORED) {
            dirs.erase(e->wd);
            options.erase(e->wd);
            continue;
          }
        }
        const stdfs::path path = e->len > 0 ? dir / e->name : dir;
        // A folder made or moved in under a recursive watch is watched too.
        if (o.recursive && (e->mask & IN_ISDIR) && (e->mask & (IN_CREATE | IN_MOVED_TO))) (void)add(path, o, false);
        if (e->mask & IN_Q_OVERFLOW) continue;
        handler(Event{kind_of(e->mask), {path}});
      }
    }
  }
};

Watcher::Watcher(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

zelk::Result<std::unique_ptr<Watcher>> Watcher::create(Handler handler) {
  auto impl = std::make_shared<Impl>();
  impl->handler = std::move(handler);
  impl->inotify.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!impl->inotify) return zelk::fail(zelk::fs::errno_text(errno));
  impl->stop.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!impl->stop) return zelk::fail(zelk::fs::errno_text(errno));
  impl->thread = std::thread([impl] { impl->run(); });
  return std::unique_ptr<Watcher>(new Watcher(std::move(impl)));
}

Watcher::~Watcher() {
  const std::uint64_t one = 1;
  (void)!::write(impl_->stop.get(), &one, sizeof one);  // a full wake pipe already wakes the reader
  // The handler may be the one releasing this watcher; its own thread then
  // cannot wait for itself and lets go instead.
  if (impl_->thread.get_id() == std::this_thread::get_id())
    impl_->thread.detach();
  else
    impl_->thread.join();
}

zelk::Result<void> Watcher::watch(const stdfs::path& dir, Options options) {
  std::error_code ec;
  if (!stdfs::is_directory(dir, ec)) return zelk::fail(fmt::format("{}: not a directory", dir.string()));
  return impl_->add(dir, options, true);
}

}  // namespace zelk_shell::fs_watch
