#include "zelk/fs.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/syscall.h>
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

namespace {

// A component of a path (a name, or the root "/") is `.zelk` when its text is.
bool is_zelk(const stdfs::path& part) { return part.native() == ".zelk"; }

// The directory that holds a path's last component, opened (O_PATH) under the
// link rule, and what to open in it.
struct Place {
  Fd dir;
  std::string leaf;
  bool guarded = false;  // the leaf is opened with O_NOFOLLOW
};

Error link_error(const std::string& prefix, const stdfs::path& at, const stdfs::path& path) {
  if (at == path) return Error{fmt::format("{}: it is a symbolic link, which is not followed", prefix), Reason::link};
  return Error{fmt::format("{}: {} is a symbolic link, which is not followed", prefix, at.string()), Reason::link};
}

Error errno_error(const std::string& prefix, int err) {
  return Error{fmt::format("{}: {}", prefix, errno_text(err)), err == ENOENT ? Reason::not_found : Reason::none};
}

// Opens one directory below `dir` without following a link there, creating it
// when asked.
Result<Fd> open_subdir(int dir, const stdfs::path& name, const stdfs::path& shown, bool create,
                       const std::string& prefix, const stdfs::path& path) {
  for (int round = 0; round < 2; ++round) {
    Fd fd(::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) {
      struct stat st {};
      if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_error(prefix, errno));
      if (S_ISLNK(st.st_mode)) return std::unexpected(link_error(prefix, shown, path));
      return fd;
    }
    const int err = errno;
    struct stat st {};
    if ((err == ENOTDIR || err == ELOOP) && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      return std::unexpected(link_error(prefix, shown, path));
    }
    if (err != ENOENT || !create || round > 0) return std::unexpected(errno_error(prefix, err));
    if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) {
      return fail(fmt::format("failed to create directory {}: {}", shown.string(), errno_text(errno)));
    }
  }
  return std::unexpected(errno_error(prefix, ENOENT));
}

// The error text with any NUL byte of the path it names shown as "\0".
std::string visible(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\0') out += "\\0";
    else out.push_back(c);
  }
  return out;
}

// The system's calls stop at a NUL byte, so a path holding one names one file
// to whoever checked the whole text and another to open(2) (and normalising
// "a\0/.." drops it altogether): it is refused before anything is opened,
// made or removed.
Result<void> refuse_nul(const stdfs::path& raw, const std::string& prefix) {
  if (raw.native().find('\0') != std::string::npos)
    return std::unexpected(Error{visible(prefix) + ": the path holds a NUL byte", Reason::invalid_path});
  return {};
}

// openat2(2) where the kernel has it: one call resolves a whole relative path
// and refuses a symbolic link in any of its components. Where it is missing
// (or refused by a filter) the callers walk the components one at a time.
std::atomic<bool> openat2_missing{false};

int openat2_no_links(int dir, const char* rel, int flags, mode_t mode) {
  if (openat2_missing.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, dir, rel, &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  // A kernel without it, a filter refusing it, or one that knows another
  // layout of `open_how`: the walk serves every later call.
  if (fd < 0 && (errno == ENOSYS || errno == EPERM || errno == E2BIG || errno == EINVAL))
    openat2_missing.store(true, std::memory_order_relaxed);
  return static_cast<int>(fd);
}

// A path cut where the link rule starts: `base` is opened following links,
// the components from `first` on (and the leaf, when guarded) are not.
struct Split {
  stdfs::path path;  // normalised
  std::string leaf;
  std::vector<stdfs::path> dirs;
  std::size_t first = 0;  // index of the first ".zelk" directory, dirs.size() when unguarded
  bool guarded = false;
  stdfs::path base;
};

// Whether lexically_normal gives the path back as it is: no empty, "." or ".." component and
// no separator at its end (as every path this program builds from its own names).
bool already_normal(std::string_view p) {
  if (p.empty() || p.back() == '/') return false;
  std::size_t at = p.front() == '/' ? 1 : 0;
  while (true) {
    const std::size_t slash = p.find('/', at);
    const std::string_view part = p.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    at = slash + 1;
  }
}

Result<Split> split_path(const stdfs::path& raw, bool follow, const std::string& prefix) {
  if (auto r = refuse_nul(raw, prefix); !r) return std::unexpected(r.error());
  Split s;
  if (const std::string& text = raw.native(); already_normal(text)) {
    // Cut at the separators: the same leaf and directories as the walk below, without
    // building a normal form equal to the path.
    s.path = raw;
    const std::size_t cut = text.rfind('/');
    s.leaf = cut == std::string::npos ? text : text.substr(cut + 1);
    if (cut != std::string::npos) {
      std::size_t at = 0;
      if (text.front() == '/') {
        s.dirs.emplace_back("/");
        at = 1;
      }
      while (at < cut) {
        const std::size_t slash = text.find('/', at);
        s.dirs.emplace_back(text.substr(at, slash - at));
        at = slash + 1;
      }
    }
  } else {
    s.path = raw.lexically_normal();
    s.leaf = s.path.filename().string();
    if (s.leaf.empty() || s.leaf == "." || s.leaf == "..") return fail(prefix + ": not a file path");
    for (const stdfs::path& part : s.path.parent_path()) s.dirs.push_back(part);
  }
  s.first = s.dirs.size();
  for (std::size_t i = 0; i < s.dirs.size(); ++i) {
    if (is_zelk(s.dirs[i])) {
      s.first = i;
      break;
    }
  }
  s.guarded = !follow && (s.first < s.dirs.size() || is_zelk(s.path.filename()));
  if (!s.guarded) s.first = s.dirs.size();
  // The directories before the first guarded one, joined as `/=` joins them.
  std::string base;
  for (std::size_t i = 0; i < s.first; ++i) {
    if (!base.empty() && base.back() != '/') base += '/';
    base += s.dirs[i].native();
  }
  s.base = base.empty() ? stdfs::path(".") : stdfs::path(std::move(base));
  return s;
}

// The guarded components below the base as one relative path ("" when there
// are none), or nullopt when one of them is ".." (which the walk refuses).
std::optional<std::string> guarded_rest(const Split& s) {
  std::string rel;
  for (std::size_t i = s.first; i < s.dirs.size(); ++i) {
    if (s.dirs[i] == ".") continue;
    if (s.dirs[i] == "..") return std::nullopt;
    if (!rel.empty()) rel += '/';
    rel += s.dirs[i].string();
  }
  return rel;
}

Result<Place> open_parent(const stdfs::path& raw, bool create, bool follow, const std::string& prefix) {
  auto split = split_path(raw, follow, prefix);
  if (!split) return std::unexpected(split.error());
  const Split& s = *split;
  const stdfs::path& path = s.path;
  const std::vector<stdfs::path>& dirs = s.dirs;
  const std::size_t first = s.first;
  const stdfs::path& base = s.base;
  Place place;
  place.leaf = s.leaf;
  place.guarded = s.guarded;
  if (create) {
    std::error_code ec;
    stdfs::create_directories(base, ec);
    if (ec) return fail(fmt::format("failed to create directory {}: {}", base.string(), ec.message()));
  }
  // The guarded directories in one call when they are all there and none is
  // a link (first with the base, which has none as a rule); anything else
  // takes the walk below, which makes what is missing and names the link it meets.
  std::optional<std::string> rel;
  if (first < dirs.size()) rel = guarded_rest(s);
  if (rel && !rel->empty()) {
    const std::string whole = (base / *rel).string();
    if (Fd fd(openat2_no_links(AT_FDCWD, whole.c_str(), O_PATH | O_DIRECTORY, 0)); fd) {
      place.dir = std::move(fd);
      return place;
    }
  }
  place.dir = Fd(open_retry(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!place.dir) return std::unexpected(errno_error(prefix, errno));
  if (rel && !rel->empty()) {
    if (Fd fd(openat2_no_links(place.dir.get(), rel->c_str(), O_PATH | O_DIRECTORY, 0)); fd) {
      place.dir = std::move(fd);
      return place;
    }
  }
  stdfs::path shown = first == 0 ? stdfs::path() : base;
  for (std::size_t i = first; i < dirs.size(); ++i) {
    shown /= dirs[i];
    if (dirs[i] == ".") continue;
    if (dirs[i] == "..") return fail(prefix + ": \"..\" inside .zelk is not followed");
    auto sub = open_subdir(place.dir.get(), dirs[i], shown, create, prefix, path);
    if (!sub) return std::unexpected(sub.error());
    place.dir = std::move(*sub);
  }
  return place;
}

int leaf_flags(const Place& place) { return place.guarded ? O_NOFOLLOW : 0; }

int openat_leaf(const Place& place, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(place.dir.get(), place.leaf.c_str(), flags | leaf_flags(place) | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The error of a failed open of the leaf; a link refused by O_NOFOLLOW is reported as such.
Error leaf_error(const Place& place, int err, const std::string& prefix, const stdfs::path& path) {
  struct stat st {};
  if (place.guarded && err == ELOOP && ::fstatat(place.dir.get(), place.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode)) {
    return link_error(prefix, path, path);
  }
  return errno_error(prefix, err);
}

Result<Fd> open_leaf(const Place& place, int flags, mode_t mode, const std::string& prefix, const stdfs::path& path) {
  const int fd = openat_leaf(place, flags, mode);
  if (fd < 0) return std::unexpected(leaf_error(place, errno, prefix, path));
  return Fd(fd);
}

// Opens with read and write access, else (no permission to read) write access only.
Result<Fd> open_leaf_rw(const Place& place, int flags, mode_t mode, const std::string& prefix,
                        const stdfs::path& path) {
  int fd = openat_leaf(place, O_RDWR | flags, mode);
  if (fd < 0 && errno == EACCES) fd = openat_leaf(place, O_WRONLY | flags, mode);
  if (fd < 0) return std::unexpected(leaf_error(place, errno, prefix, path));
  return Fd(fd);
}

// A descriptor opened with O_NONBLOCK (so that a FIFO never blocks the open)
// must name a regular file; then blocking mode is restored.
Result<void> require_regular(int fd, const std::string& prefix, struct stat& st) {
  if (::fstat(fd, &st) != 0) return std::unexpected(errno_error(prefix, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error{prefix + ": not a regular file", Reason::not_regular});
  return {};
}

// O_NONBLOCK means nothing to a regular file's reads and writes; only other
// files (a FIFO, a device a caller asked for) need it cleared.
void set_blocking(int fd) {
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
}

Error too_large(const std::string& prefix, std::size_t limit) {
  return Error{fmt::format("{}: larger than {} bytes", prefix, limit), Reason::too_large};
}

}  // namespace

// Opens a file to read under the link rule. The common case, a file that is
// there, costs one open (two inside .zelk: the base, then the rest without
// links); a failure other than a missing file is opened again the long way,
// whose errors name the link or the part at fault.
Result<Fd> open_to_read(const stdfs::path& path, bool follow, int flags, const std::string& prefix) {
  auto split = split_path(path, follow, prefix);
  if (!split) return std::unexpected(split.error());
  const Split& s = *split;
  if (!s.guarded) {
    const int fd = open_retry(s.path.c_str(), flags | O_CLOEXEC, 0);
    if (fd >= 0) return Fd(fd);
    if (errno == ENOENT) return std::unexpected(errno_error(prefix, ENOENT));
  } else if (auto rel = guarded_rest(s)) {
    // The whole path first: a base without links (the rule) costs one call.
    const std::string below = rel->empty() ? s.leaf : *rel + "/" + s.leaf;
    int fd = openat2_no_links(AT_FDCWD, (s.base / below).c_str(), flags, 0);
    if (fd >= 0) return Fd(fd);
    if (errno == ENOENT) return std::unexpected(errno_error(prefix, ENOENT));
    if (errno == ELOOP) {
      Fd base(open_retry(s.base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!base) return std::unexpected(errno_error(prefix, errno));
      fd = openat2_no_links(base.get(), below.c_str(), flags, 0);
      if (fd >= 0) return Fd(fd);
      if (errno == ENOENT) return std::unexpected(errno_error(prefix, ENOENT));
    }
  }
  auto place = open_parent(path, false, follow, prefix);
  if (!place) return std::unexpected(place.error());
  return open_leaf(*place, flags, 0, prefix, path);
}

Result<std::string> read_file(const stdfs::path& path, const ReadOptions& options) {
  const std::string prefix = fmt::format("failed to read {}", path.string());
  auto fd = open_to_read(path, options.follow_links, O_RDONLY | O_NONBLOCK | O_NOCTTY, prefix);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  if (auto r = require_regular(fd->get(), prefix, st); !r && options.regular_only) return std::unexpected(r.error());
  if (!S_ISREG(st.st_mode)) set_blocking(fd->get());
  std::string out;
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<std::uintmax_t>(st.st_size) > options.max_bytes) return std::unexpected(too_large(prefix, options.max_bytes));
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("{}: {}", prefix, errno_text(errno)));
    }
    if (n == 0) break;
    // A file that grows while it is read, or that reports no size, is held to the same limit.
    if (out.size() + static_cast<std::size_t>(n) > options.max_bytes) return std::unexpected(too_large(prefix, options.max_bytes));
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<UniqueFd> open_for_reading(const stdfs::path& path, bool follow_links) {
  const std::string prefix = fmt::format("failed to read {}", path.string());
  auto fd = open_to_read(path, follow_links, O_RDONLY | O_NONBLOCK | O_NOCTTY, prefix);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  if (auto r = require_regular(fd->get(), prefix, st); !r) return std::unexpected(r.error());
  // A regular file reads the same with O_NONBLOCK, so the flag stays.
  return std::move(*fd);
}

Result<bool> remove_file(const stdfs::path& path, bool follow_links) {
  const std::string prefix = fmt::format("failed to remove {}", path.string());
  auto place = open_parent(path, false, follow_links, prefix);
  if (!place) {
    if (place.error().reason == Reason::not_found) return false;
    return std::unexpected(place.error());
  }
  if (::unlinkat(place->dir.get(), place->leaf.c_str(), 0) == 0) return true;
  const int err = errno;
  if (err == ENOENT) return false;
  if (err == EISDIR) return std::unexpected(Error{prefix + ": it is a directory", Reason::not_regular});
  return std::unexpected(errno_error(prefix, err));
}

Result<void> write_bytes(const stdfs::path& path, std::string_view data, WriteOptions options) {
  return write_pieces(path, [data](const PieceWriter& put) { return put(data); }, options);
}

struct PendingWrite::State {
  Place place;
  std::string prefix;
  std::string temp;
  Fd fd;
  WriteOptions options;
  int write_error = 0;
  bool spare = false;           // `temp` is the spare kept beside the file
  bool target_regular = false;  // a regular file stood at the name when opened
  std::uint64_t written = 0;

  void drop() {
    if (temp.empty()) return;
    fd.reset();
    // A spare is left for the next write: nobody reads it.
    if (!spare) ::unlinkat(place.dir.get(), temp.c_str(), 0);
    temp.clear();
  }
  // The temporary file goes, with `err` as the failure.
  Result<void> abandon(int err) {
    drop();
    return fail(fmt::format("{}: {}", prefix, errno_text(err)));
  }
  ~State() { drop(); }
};

PendingWrite::PendingWrite(std::unique_ptr<State> state) : state_(std::move(state)) {}
PendingWrite::PendingWrite(PendingWrite&&) noexcept = default;
PendingWrite& PendingWrite::operator=(PendingWrite&&) noexcept = default;
PendingWrite::~PendingWrite() = default;

Result<PendingWrite> PendingWrite::open(const stdfs::path& path, WriteOptions options) {
  auto state = std::make_unique<State>();
  state->options = options;
  state->prefix = fmt::format("failed to write {}", path.string());
  auto place = open_parent(path, options.create_dirs, options.follow_links, state->prefix);
  if (!place) return std::unexpected(place.error());
  state->place = std::move(*place);
  const int dir = state->place.dir.get();
  const char* leaf = state->place.leaf.c_str();
  // Without an explicit mode, a rewrite keeps the permissions of the file it
  // replaces, so a private file never becomes readable by others.
  std::optional<mode_t> mode = options.mode;
  {
    struct stat st {};
    if (::fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      state->target_regular = true;
      if (!mode) mode = st.st_mode & 07777;
    }
  }
  std::string temp;
  int raw = -1;
  if (options.through_spare && !options.no_replace) {
    // Written over from its start; anything but a regular file of ours there
    // (a FIFO, a link, another's) leaves the write to a temporary file.
    temp = fmt::format(".{}.spare", state->place.leaf);
    do {
      raw = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode ? 0600 : 0666);
    } while (raw < 0 && errno == EINTR);
    struct stat st {};
    if (raw >= 0 && (::fstat(raw, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
      ::close(raw);
      raw = -1;
    }
    state->spare = raw >= 0;
  }
  if (raw < 0) {
    temp = fmt::format(".{}.tmp.{}.{}.{}", state->place.leaf, ::getpid(),
                       temp_counter.fetch_add(1, std::memory_order_relaxed), random_suffix());
    do {
      raw = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode ? 0600 : 0666);
    } while (raw < 0 && errno == EINTR);
  }
  if (raw < 0) return fail(fmt::format("{}: {}", state->prefix, errno_text(errno)));
  state->fd = Fd(raw);
  state->temp = std::move(temp);
  if (mode && ::fchmod(state->fd.get(), *mode) != 0) return std::unexpected(state->abandon(errno).error());
  return PendingWrite(std::move(state));
}

bool PendingWrite::put(std::string_view piece) {
  State& s = *state_;
  if (s.write_error != 0 || s.temp.empty()) return false;
  if (write_all(s.fd.get(), piece)) {
    s.written += piece.size();
    return true;
  }
  s.write_error = errno != 0 ? errno : EIO;
  return false;
}

Result<void> PendingWrite::give_up() {
  State& s = *state_;
  return s.abandon(s.write_error != 0 ? s.write_error : ECANCELED);
}

Result<void> PendingWrite::finish() {
  State& s = *state_;
  if (s.temp.empty()) return fail(fmt::format("{}: {}", s.prefix, errno_text(ECANCELED)));
  if (s.write_error != 0) return s.abandon(s.write_error);
  const int dir = s.place.dir.get();
  const char* leaf = s.place.leaf.c_str();
  // A spare ends where this write does.
  if (s.spare && ::ftruncate(s.fd.get(), static_cast<off_t>(s.written)) != 0) return s.abandon(errno);
  if (s.options.durable && ::fsync(s.fd.get()) != 0) return s.abandon(errno);
  if (::close(s.fd.release()) != 0) return s.abandon(errno);
  if (s.spare && s.target_regular &&
      ::renameat2(dir, s.temp.c_str(), dir, leaf, RENAME_EXCHANGE) == 0) {
    s.temp.clear();
  } else if (s.options.no_replace) {
    // link(2) never replaces what stands at the name; the temporary goes either way.
    const int linked = ::linkat(dir, s.temp.c_str(), dir, leaf, 0);
    const int err = errno;
    ::unlinkat(dir, s.temp.c_str(), 0);
    s.temp.clear();
    if (linked != 0) {
      if (err == EEXIST) return std::unexpected(Error{fmt::format("{}: {}", s.prefix, errno_text(err)), Reason::exists});
      return fail(fmt::format("{}: {}", s.prefix, errno_text(err)));
    }
  } else if (::renameat(dir, s.temp.c_str(), dir, leaf) != 0) {
    return s.abandon(errno);
  }
  s.temp.clear();

  // Make the rename itself durable; a failure here leaves a complete file in place.
  if (!s.options.durable) return {};
  Fd dfd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd) ::fsync(dfd.get());
  return {};
}

Result<void> write_pieces(const stdfs::path& path, const std::function<bool(const PieceWriter&)>& produce,
                          WriteOptions options) {
  auto pending = PendingWrite::open(path, options);
  if (!pending) return std::unexpected(pending.error());
  const PieceWriter put = [&](std::string_view piece) { return pending->put(piece); };
  if (!produce(put)) return pending->give_up();
  return pending->finish();
}

Result<void> write_json_pretty(const stdfs::path& path, const Json& value, WriteOptions options) {
  return write_bytes(path, json::dump_pretty(value), options);
}

Result<void> create_directories(const stdfs::path& path, bool follow_links) {
  const std::string prefix = fmt::format("failed to create directory {}", path.string());
  if (auto r = refuse_nul(path, prefix); !r) return r;
  stdfs::path target = path.lexically_normal();
  if (!target.has_filename()) target = target.parent_path();  // "a/b/" names "a/b"
  auto place = open_parent(target, true, follow_links, prefix);
  if (!place) return std::unexpected(place.error());
  if (::mkdirat(place->dir.get(), place->leaf.c_str(), 0777) == 0) return {};
  const int err = errno;
  struct stat st {};
  if (err == EEXIST &&
      ::fstatat(place->dir.get(), place->leaf.c_str(), &st, place->guarded ? AT_SYMLINK_NOFOLLOW : 0) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    if (S_ISLNK(st.st_mode)) return std::unexpected(link_error(prefix, target, target));
    return std::unexpected(Error{prefix + ": not a directory", Reason::not_directory});
  }
  return std::unexpected(errno_error(prefix, err));
}

namespace {

// Opens a log for appending: read access too where the file allows it, so that
// a torn last line can be seen.
Result<Fd> open_for_append(const Place& place, const AppendOptions& options, const std::string& prefix,
                           const stdfs::path& path) {
  const mode_t mode = options.mode.value_or(0644);
  auto fd = open_leaf_rw(place, O_APPEND | O_CREAT | O_NONBLOCK, mode, prefix, path);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  if (auto r = require_regular(fd->get(), prefix, st); !r) return std::unexpected(r.error());
  return fd;
}

// True when the descriptor still names the leaf of the place.
bool names_leaf(int fd, const Place& place) {
  struct stat a {}, b {};
  const int at_flags = place.guarded ? AT_SYMLINK_NOFOLLOW : 0;
  if (::fstat(fd, &a) != 0 || ::fstatat(place.dir.get(), place.leaf.c_str(), &b, at_flags) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Writes the lines in one write, after a '\n' when the file's last line was
// left without one (a writer died mid-write): the torn line stays a broken
// line of its own instead of swallowing the first of these. Called under the lock.
Result<void> append_locked(int fd, std::string body, const std::string& prefix) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(fmt::format("{}: {}", prefix, errno_text(errno)));
  if (st.st_size > 0) {
    char last = '\n';
    ssize_t n;
    do {
      n = ::pread(fd, &last, 1, st.st_size - 1);
    } while (n < 0 && errno == EINTR);
    // Without read access (n < 0, EBADF) the tail cannot be checked; append as before.
    if (n == 1 && last != '\n') body.insert(body.begin(), '\n');
  }
  if (!write_all(fd, body)) return fail(fmt::format("{}: {}", prefix, errno_text(errno)));
  return {};
}

Result<std::string> joined_lines(const std::vector<std::string>& lines, const std::string& prefix) {
  std::string buf;
  for (const std::string& line : lines) {
    // A newline inside the line would split one record into two on reading.
    if (line.find('\n') != std::string::npos) return fail(prefix + ": the line contains a newline");
    buf += line;
    buf.push_back('\n');
  }
  return buf;
}

}  // namespace

Result<void> append_line(const stdfs::path& path, std::string_view line, std::optional<mode_t> mode) {
  AppendOptions options;
  options.mode = mode;
  return append_line(path, line, options);
}

Result<void> append_line(const stdfs::path& path, std::string_view line, const AppendOptions& options) {
  const std::string prefix = fmt::format("failed to append to {}", path.string());
  auto body = joined_lines({std::string(line)}, prefix);
  if (!body) return std::unexpected(body.error());
  if (options.lock_file) {
    auto locked = LineLog(path, *options.lock_file, options).lock();
    if (!locked) return std::unexpected(locked.error());
    return locked->append({std::string(line)});
  }
  auto place = open_parent(path, true, options.follow_links, prefix);
  if (!place) return std::unexpected(place.error());
  for (;;) {
    auto fd = open_for_append(*place, options, prefix, path);
    if (!fd) return std::unexpected(fd.error());
    if (!flock_retry(fd->get(), LOCK_EX)) {
      return fail(fmt::format("failed to lock {}: {}", path.string(), errno_text(errno)));
    }
    // Replaced while we waited for the lock: the line belongs in the new file.
    if (!names_leaf(fd->get(), *place)) continue;
    // Closing the descriptor releases the lock.
    return append_locked(fd->get(), *body, prefix);
  }
}

Result<std::vector<std::string>> read_lines(const stdfs::path& path, const ReadOptions& options) {
  auto text = read_file(path, options);
  if (!text) {
    if (text.error().reason == Reason::not_found) return std::vector<std::string>{};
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

struct LockedLog::Held {
  FileLock lock;
  stdfs::path path;
  AppendOptions options;
};

Result<LockedLog> LineLog::lock() const {
  auto lock = FileLock::acquire(lock_file_, FileLock::Mode::exclusive, options_.follow_links);
  if (!lock) return std::unexpected(lock.error());
  return LockedLog(std::make_shared<const LockedLog::Held>(LockedLog::Held{std::move(*lock), path_, options_}));
}

Result<std::vector<std::string>> LockedLog::lines() const {
  ReadOptions options;
  options.follow_links = held_->options.follow_links;
  return read_lines(held_->path, options);
}

Result<void> LockedLog::append(const std::vector<std::string>& lines) const {
  const std::string prefix = fmt::format("failed to append to {}", held_->path.string());
  if (lines.empty()) return {};
  auto body = joined_lines(lines, prefix);
  if (!body) return std::unexpected(body.error());
  auto place = open_parent(held_->path, true, held_->options.follow_links, prefix);
  if (!place) return std::unexpected(place.error());
  auto fd = open_for_append(*place, held_->options, prefix, held_->path);
  if (!fd) return std::unexpected(fd.error());
  return append_locked(fd->get(), std::move(*body), prefix);
}

Result<void> LockedLog::replace(const std::vector<std::string>& lines) const {
  auto body = joined_lines(lines, fmt::format("failed to write {}", held_->path.string()));
  if (!body) return std::unexpected(body.error());
  WriteOptions options;
  options.follow_links = held_->options.follow_links;
  // A new log gets the mode appenders would give it; an existing one keeps its own.
  struct stat st {};
  if (::stat(held_->path.c_str(), &st) != 0 && held_->options.mode) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    options.mode = *held_->options.mode & ~mask;
  }
  return write_bytes(held_->path, *body, options);
}

namespace {

std::vector<std::string> split_owned(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      out.emplace_back(text);
      break;
    }
    out.emplace_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace

Result<bool> rewrite_lines(const stdfs::path& path, const LinesTransform& transform, const RewriteOptions& options) {
  const std::string prefix = fmt::format("failed to rewrite {}", path.string());
  auto place = open_parent(path, false, options.follow_links, prefix);
  if (!place) {
    if (place.error().reason == Reason::not_found) return false;
    return std::unexpected(place.error());
  }
  // The log itself is the lock; a rewrite that renamed a new log over it
  // while we waited leaves the new one to lock.
  Fd log;
  struct stat st {};
  for (;;) {
    const int raw = openat_leaf(*place, O_RDONLY | O_NONBLOCK, 0);
    if (raw < 0) {
      if (errno == ENOENT) return false;
      return std::unexpected(leaf_error(*place, errno, prefix, path));
    }
    Fd fd(raw);
    if (auto r = require_regular(fd.get(), prefix, st); !r) return std::unexpected(r.error());
    if (!flock_retry(fd.get(), LOCK_EX)) return fail(fmt::format("failed to lock {}: {}", path.string(), errno_text(errno)));
    if (names_leaf(fd.get(), *place)) {
      log = std::move(fd);
      break;
    }
  }

  const int dir = place->dir.get();
  const std::string temp = fmt::format(".{}.tmp.{}.{}.{}", place->leaf, ::getpid(),
                                       temp_counter.fetch_add(1, std::memory_order_relaxed), random_suffix());
  int raw;
  do {
    raw = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (raw < 0 && errno == EINTR);
  Fd out(raw);
  if (!out) return fail(fmt::format("{}: {}", prefix, errno_text(errno)));
  auto abandon = [&](Error error) -> Result<bool> {
    out.reset();
    ::unlinkat(dir, temp.c_str(), 0);
    return std::unexpected(std::move(error));
  };
  auto failed = [&](int err) { return abandon(errno_error(prefix, err)); };
  // Keep the log's permissions on the file that replaces it.
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return failed(errno);

  auto emit = [&](std::string_view chunk) -> bool {
    std::string buf;
    for (const std::string& line : transform(split_owned(chunk))) {
      buf += line;
      buf.push_back('\n');
    }
    return write_all(out.get(), buf);
  };
  // The log is read a piece at a time and its complete lines go out as they
  // come. A last line without its newline is complete only if nothing follows
  // it, so it waits until the tail has been read again.
  std::string pending;
  off_t consumed = 0;
  std::vector<char> buf(std::size_t{1} << 20);
  // Reads to the end; false when nothing more was there.
  auto pump = [&]() -> Result<bool> {
    bool any = false;
    for (;;) {
      const ssize_t n = ::pread(log.get(), buf.data(), buf.size(), consumed);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno_error(prefix, errno));
      }
      if (n == 0) return any;
      any = true;
      consumed += n;
      // Only the new piece can hold a line feed: what was pending has none.
      const std::size_t old = pending.size();
      pending.append(buf.data(), static_cast<std::size_t>(n));
      const std::size_t nl = std::string_view(pending).substr(old).rfind('\n');
      const std::size_t cut = nl == std::string_view::npos ? 0 : old + nl + 1;
      if (cut > 0) {
        if (!emit(std::string_view(pending).substr(0, cut))) return std::unexpected(errno_error(prefix, errno));
        pending.erase(0, cut);
      }
      if (pending.size() > options.max_line_bytes) {
        return std::unexpected(Error{fmt::format("{}: a line is longer than {} bytes", prefix, options.max_line_bytes),
                                     Reason::too_large});
      }
    }
  };
  auto first = pump();
  if (!first) return abandon(first.error());
  if (!*first && !emit({})) return failed(errno);
  // Lines that writers without the lock appended while we worked.
  for (;;) {
    auto more = pump();
    if (!more) return abandon(more.error());
    if (!*more) break;
  }
  if (!pending.empty() && !emit(pending)) return failed(errno);
  if (::fsync(out.get()) != 0) return failed(errno);
  if (::close(out.release()) != 0) return failed(errno);
  if (::renameat(dir, temp.c_str(), dir, place->leaf.c_str()) != 0) return failed(errno);
  Fd dfd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd) ::fsync(dfd.get());
  return true;
}

namespace {

Result<Fd> open_lock(const stdfs::path& path, bool follow) {
  const std::string prefix = fmt::format("failed to open lock file {}", path.string());
  auto place = open_parent(path, true, follow, prefix);
  if (!place) return std::unexpected(place.error());
  // Read access is enough for flock; a lock file only others may write still locks.
  int raw = openat_leaf(*place, O_RDWR | O_CREAT | O_NONBLOCK, 0644);
  if (raw < 0 && errno == EACCES) raw = openat_leaf(*place, O_RDONLY | O_NONBLOCK, 0);
  if (raw < 0) return std::unexpected(leaf_error(*place, errno, prefix, path));
  Result<Fd> fd = Fd(raw);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  if (auto r = require_regular(fd->get(), prefix, st); !r) return std::unexpected(r.error());
  return std::move(*fd);
}

}  // namespace

stdfs::path side_lock_file(const stdfs::path& path) {
  return path.parent_path() / ("." + path.filename().string() + ".lock");
}

Result<FileLock> FileLock::acquire(const stdfs::path& path, Mode mode, bool follow_links) {
  auto fd = open_lock(path, follow_links);
  if (!fd) return std::unexpected(fd.error());
  if (!flock_retry(fd->get(), mode == Mode::shared ? LOCK_SH : LOCK_EX)) {
    return fail(fmt::format("failed to lock {}: {}", path.string(), errno_text(errno)));
  }
  return FileLock(std::move(*fd));
}

Result<std::optional<FileLock>> FileLock::try_acquire(const stdfs::path& path, Mode mode, bool follow_links) {
  auto fd = open_lock(path, follow_links);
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

std::optional<stdfs::path> home_from(const std::optional<std::string>& home,
                                     const std::optional<std::string>& userprofile) {
  // An empty value would put the user's files under the working directory.
  for (const auto* value : {&home, &userprofile}) {
    if (*value && !(*value)->empty() && json::is_valid_utf8(**value)) return stdfs::path(**value);
  }
  return std::nullopt;
}

std::optional<stdfs::path> home_dir() { return home_from(env_raw("HOME"), env_raw("USERPROFILE")); }

}  // namespace zelk::fs
