/*
 * Carries zelk: links from a second start of the program to the one already running, and queues
 * links until they are taken. The starting program calls hand_over first; a result of false means
 * nobody answers, and only then may InstanceSocket::listen be called, because it removes whatever
 * lies at the socket path. The wire format is one link per line, ended by closing the sending
 * side. The serving thread filters each message through links_in and passes the rest to the
 * callback on that same thread. Pending has its own mutex, so it can be filled and emptied from
 * different threads.
 */
#include "deep_link/deep_link.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "zelk/fs.hpp"
#include "zelk/url.hpp"

namespace zelk_shell::deep_link {

namespace stdfs = std::filesystem;

namespace {

std::string trimmed(const std::string& s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

zelk::Error os_error(std::string_view what) { return zelk::Error{fmt::format("{}: {}", what, zelk::fs::errno_text(errno))}; }

zelk::Result<sockaddr_un> address(const stdfs::path& socket) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = socket.string();
  // The path must leave room for its closing NUL, which the copy below includes: with Linux's
  // 108-byte field, 107 bytes is the longest that fits.
  if (p.size() >= sizeof addr.sun_path) return zelk::fail(fmt::format("socket path too long: {}", p));
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

}  // namespace

void Pending::push(std::vector<std::string> urls) {
  std::lock_guard lock(mutex_);
  for (auto& u : urls) {
    std::string t = trimmed(u);
    // Duplicates are judged after trimming and only against what is still queued, so a link can be
    // queued again once take has emptied the list.
    if (t.empty() || std::find(urls_.begin(), urls_.end(), t) != urls_.end()) continue;
    urls_.push_back(std::move(t));
  }
}

std::vector<std::string> Pending::take() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // Swapping under the lock means a concurrent push lands either in this batch or in the next,
  // never in both.
  out.swap(urls_);
  return out;
}

std::vector<std::string> links_in(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    auto u = zelk::url::parse(a);
    if (u && u->scheme == "zelk") out.push_back(u->href());
  }
  return out;
}

zelk::Result<stdfs::path> run_dir(const stdfs::path& home) {
  const stdfs::path zelk_dir = home / ".zelk";
  const stdfs::path dir = zelk_dir / "run";
  auto made = zelk::fs::create_directories(zelk_dir);
  if (!made) return std::unexpected(made.error());
  // An existing entry is not an error yet; the lstat checks below decide whether it is acceptable.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error(dir.string()));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(os_error(dir.string()));
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) return zelk::fail(fmt::format("{} is not a directory", dir.string()));
  if (st.st_uid != ::geteuid()) return zelk::fail(fmt::format("{} belongs to another user", dir.string()));
  // Any group or other permission bit refuses the directory: 0750 leaves 050 and fails, 0700
  // leaves 0 and passes. An existing directory's mode is not corrected here.
  if ((st.st_mode & 077) != 0) return zelk::fail(fmt::format("{} is open to other users", dir.string()));
  return dir;
}

zelk::Result<bool> hand_over(const stdfs::path& socket, const std::vector<std::string>& urls) {
  auto addr = address(socket);
  if (!addr) return std::unexpected(addr.error());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os_error("socket"));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    // Saved because close may overwrite errno, and the tests below depend on it.
    const int err = errno;
    ::close(fd);
    // ENOENT means no socket file, ECONNREFUSED a file with no listener behind it. Other errors
    // are reported, so the caller does not mistake them for a free place.
    if (err == ENOENT || err == ECONNREFUSED) return false;
    errno = err;
    return std::unexpected(os_error(socket.string()));
  }
  std::string message;
  for (const auto& u : urls) message += u + "\n";
  const bool sent = zelk::fs::write_all(fd, message);
  ::shutdown(fd, SHUT_WR);
  // The running instance closes once it has read everything.
  char byte;
  while (::read(fd, &byte, 1) > 0) {
  }
  ::close(fd);
  if (!sent) return zelk::fail("the running instance did not take the links");
  return true;
}

zelk::Result<std::unique_ptr<InstanceSocket>> InstanceSocket::listen(const stdfs::path& socket, OnLinks on_links) {
  auto addr = address(socket);
  if (!addr) return std::unexpected(addr.error());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os_error("socket"));
  // A socket left by an instance that ended is replaced; the caller has
  // checked that nobody answers on it.
  ::unlink(socket.c_str());
  // Made 0600 from the start: the umask covers the moment between bind and chmod.
  const mode_t old = ::umask(0177);
  // With the umask at 0177, a socket created with 0777 comes out as 0600. The umask belongs to the
  // whole process, so it is put back right after the call.
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  ::umask(old);
  if (bound != 0 || ::chmod(socket.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
    // The error text is built before close, which could change errno.
    auto e = os_error(socket.string());
    ::close(fd);
    return std::unexpected(e);
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    auto e = os_error("pipe");
    ::close(fd);
    return std::unexpected(e);
  }
  // From here the object owns the socket and both pipe ends; until now each failing path had to
  // close them itself. The constructor is private, so make_unique cannot be used.
  return std::unique_ptr<InstanceSocket>(new InstanceSocket(socket, fd, wake[0], wake[1], std::move(on_links)));
}

InstanceSocket::InstanceSocket(stdfs::path path, int fd, int wake_read, int wake_write, OnLinks on_links)
    : path_(std::move(path)), fd_(fd), on_links_(std::move(on_links)) {
  wake_[0] = wake_read;
  wake_[1] = wake_write;
  // Started last, in the body, because serve reads wake_ and the other members at once.
  thread_ = std::thread([this] { serve(); });
}

InstanceSocket::~InstanceSocket() {
  // Closing the pipe's writing end wakes the serving thread.
  ::close(wake_[1]);
  // The descriptors serve polls may be closed only after the join, or the thread could use a
  // number already given to another file. The join also waits for a running callback, so the
  // object must not be destroyed from inside on_links_.
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  if (wake_[0] >= 0) ::close(wake_[0]);
  ::unlink(path_.c_str());
}

void InstanceSocket::serve() {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the listening socket, so shutdown wins over waiting clients. The closed
    // writing end shows up as a hang-up, which poll reports without being asked.
    if (fds[1].revents) return;
    if (fds[0].revents & (POLLERR | POLLNVAL)) return;
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      // Out of descriptors or memory: pause instead of spinning.
      ::poll(nullptr, 0, 100);
      continue;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel supplies the peer's user id, so the client cannot choose it; a failed lookup is
    // treated like a foreign user.
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
      ::close(client);
      continue;
    }
    // The two seconds apply to each read, not to the whole message. A read that times out leaves
    // complete false, and the message is dropped.
    timeval limit{2, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string message;
    char buf[4096];
    bool complete = false;
    // The last read may overshoot the cap by up to one buffer, hence the second size check below.
    // A message of exactly 65536 bytes gets one more read, which finds its end.
    while (message.size() <= kMaxMessage) {
      ssize_t n = ::read(client, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        complete = n == 0;
        break;
      }
      message.append(buf, static_cast<std::size_t>(n));
    }
    ::close(client);
    if (!complete || message.size() > kMaxMessage) continue;
    std::vector<std::string> urls;
    std::size_t start = 0;
    // Only text ended by a newline counts: "a\nb" yields just "a". hand_over therefore ends every
    // link with one.
    for (std::size_t nl; (nl = message.find('\n', start)) != std::string::npos; start = nl + 1)
      urls.push_back(message.substr(start, nl - start));
    // Only what parses as a zelk: link is passed on.
    urls = links_in(urls);
    // Runs on the serving thread, so no other connection is accepted until the callback returns.
    if (!urls.empty() && on_links_) on_links_(std::move(urls));
  }
}

}  // namespace zelk_shell::deep_link
