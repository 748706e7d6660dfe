#include "zelk/fs.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "zelk/json.hpp"

namespace zelk::fs {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int open_retry(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool flock_retry(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

namespace {

using Fd = UniqueFd;

Result<void> ensure_dir(const stdfs::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("failed to create directory {}: {}", dir.string(), ec.message()));
  return {};
}

std::string random_suffix() {
  std::uint64_t value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
    // The counter and pid already make the name unique within this machine;
    // the random part only guards against a stale file of a recycled pid.
    value = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return fmt::format("{:016x}", value);
}

std::atomic<std::uint64_t> temp_counter{0};

}  // namespace

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Result<std::string> read_file(const stdfs::path& path) {
  Fd fd(open_retry(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
  if (fd.get() < 0) {
    int err = errno;
    return fail(fmt::format("failed to read {}: {}", path.string(), errno_text(err)),
                err == ENOENT ? "not_found" : "");
  }
  std::string out;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("failed to read {}: {}", path.string(), errno_text(errno)));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<void> write_bytes(const stdfs::path& path, std::string_view data, WriteOptions options) {
  const std::string target = path.string();
  if (path.filename().empty()) return fail(fmt::format("failed to write {}: not a file path", target));
  stdfs::path dir = path.parent_path();
  if (options.create_dirs) {
    if (auto r = ensure_dir(dir); !r) return r;
  }
  // Without an explicit mode, a rewrite keeps the permissions of the file it
  // replaces, so a private file never becomes readable by others.
  std::optional<mode_t> mode = options.mode;
  if (!mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  }

  const std::string name = fmt::format(".{}.tmp.{}.{}.{}", path.filename().string(), ::getpid(),
                                       temp_counter.fetch_add(1, std::memory_order_relaxed), random_suffix());
  const stdfs::path temp = dir.empty() ? stdfs::path(name) : dir / name;
  Fd fd(open_retry(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode ? 0600 : 0666));
  if (fd.get() < 0) return fail(fmt::format("failed to write {}: {}", target, errno_text(errno)));

  auto abandon = [&](int err) -> Result<void> {
    fd.reset();
    ::unlink(temp.c_str());
    return fail(fmt::format("failed to write {}: {}", target, errno_text(err)));
  };
  if (mode && ::fchmod(fd.get(), *mode) != 0) return abandon(errno);
  if (!write_all(fd.get(), data)) return abandon(errno);
  if (::fsync(fd.get()) != 0) return abandon(errno);
  if (::close(fd.release()) != 0) return abandon(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon(errno);

  // Make the rename itself durable; a failure here leaves a complete file in place.
  Fd dfd(open_retry(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (dfd.get() >= 0) ::fsync(dfd.get());
  return {};
}

Result<void> write_json_pretty(const stdfs::path& path, const Json& value, WriteOptions options) {
  return write_bytes(path, json::dump_pretty(value), options);
}

namespace {

// True when the descriptor still names the file at path.
bool names_file_at(int fd, const stdfs::path& path) {
  struct stat a {}, b {};
  if (::fstat(fd, &a) != 0 || ::stat(path.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

Result<void> append_line(const stdfs::path& path, std::string_view line, std::optional<mode_t> mode) {
  AppendOptions options;
  options.mode = mode;
  return append_line(path, line, options);
}

Result<void> append_line(const stdfs::path& path, std::string_view line, const AppendOptions& options) {
  const std::string target = path.string();
  // A newline inside the line would split one record into two on reading.
  if (line.find('\n') != std::string_view::npos) {
    return fail(fmt::format("failed to append to {}: the line contains a newline", target));
  }
  if (auto r = ensure_dir(path.parent_path()); !r) return r;
  const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (options.no_follow ? O_NOFOLLOW : 0);
  for (;;) {
    Fd fd(open_retry(path.c_str(), flags, options.mode.value_or(0644)));
    if (fd.get() < 0) {
      const int err = errno;
      if (options.no_follow && err == ELOOP) {
        return fail(fmt::format("failed to append to {}: it is a symbolic link, which is not followed", target));
      }
      return fail(fmt::format("failed to append to {}: {}", target, errno_text(err)));
    }
    if (!flock_retry(fd.get(), LOCK_EX)) {
      return fail(fmt::format("failed to lock {}: {}", target, errno_text(errno)));
    }
    // Replaced while we waited for the lock: the line belongs in the new file.
    if (options.reopen_if_replaced && !names_file_at(fd.get(), path)) continue;
    std::string buf;
    buf.reserve(line.size() + 1);
    buf.append(line);
    buf.push_back('\n');
    bool ok = write_all(fd.get(), buf);
    int err = errno;
    flock_retry(fd.get(), LOCK_UN);
    if (!ok) return fail(fmt::format("failed to append to {}: {}", target, errno_text(err)));
    return {};
  }
}

Result<std::vector<std::string>> read_lines(const stdfs::path& path) {
  auto text = read_file(path);
  if (!text) {
    if (text.error().reason == "not_found") return std::vector<std::string>{};
    return std::unexpected(text.error());
  }
  std::vector<std::string> lines;
  std::string_view rest = *text;
  for (;;) {
    std::size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) break;  // a torn last line is not a record
    lines.emplace_back(rest.substr(0, nl));
    rest.remove_prefix(nl + 1);
  }
  return lines;
}

namespace {

Result<Fd> open_lock(const stdfs::path& path) {
  if (auto r = ensure_dir(path.parent_path()); !r) return std::unexpected(r.error());
  Fd fd(open_retry(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) fd = Fd(open_retry(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
  if (!fd) return fail(fmt::format("failed to open lock file {}: {}", path.string(), errno_text(errno)));
  return fd;
}

}  // namespace

Result<FileLock> FileLock::acquire(const stdfs::path& path, Mode mode) {
  auto fd = open_lock(path);
  if (!fd) return std::unexpected(fd.error());
  if (!flock_retry(fd->get(), mode == Mode::shared ? LOCK_SH : LOCK_EX)) {
    return fail(fmt::format("failed to lock {}: {}", path.string(), errno_text(errno)));
  }
  return FileLock(std::move(*fd));
}

Result<std::optional<FileLock>> FileLock::try_acquire(const stdfs::path& path, Mode mode) {
  auto fd = open_lock(path);
  if (!fd) return std::unexpected(fd.error());
  if (!flock_retry(fd->get(), (mode == Mode::shared ? LOCK_SH : LOCK_EX) | LOCK_NB)) {
    if (errno == EWOULDBLOCK) return std::optional<FileLock>{};
    return fail(fmt::format("failed to lock {}: {}", path.string(), errno_text(errno)));
  }
  return std::optional<FileLock>(FileLock(std::move(*fd)));
}

std::optional<std::string> env_raw(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env(const char* name) {
  auto value = env_raw(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::optional<stdfs::path> home_dir() {
  if (auto home = env("HOME")) return stdfs::path(*home);
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::size_t size = hint > 0 ? static_cast<std::size_t>(hint) : 4096;
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::vector<char> buf(size);
    struct passwd pw {};
    struct passwd* found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE) {
      size *= 2;
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
    return stdfs::path(found->pw_dir);
  }
  return std::nullopt;
}

stdfs::path zelk_home() {
  if (auto home = home_dir()) return *home / ".zelk";
  return stdfs::path(".") / ".zelk";
}

}  // namespace zelk::fs
