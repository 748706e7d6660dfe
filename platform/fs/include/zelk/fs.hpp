#pragma once
// Files: bounded whole-file reads, atomic rewrites, append-only JSON-lines
// logs, advisory locks and the home-directory rule.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::fs {

namespace stdfs = std::filesystem;

// A path holding a NUL byte is refused by every operation here (reason
// "invalid_path"): the system's calls would see only the text before it.

// Symbolic links. A repository's `.zelk` directory travels with clones, so a
// link inside it may come from anyone who could push. By default a path with a
// component named ".zelk" is opened without following any link from that
// component down (the file itself included): such a link is an error
// ("...: it is a symbolic link, which is not followed"). Links above `.zelk`,
// and links in paths without one, are followed. A caller that must follow a
// link under `.zelk` sets `follow_links`.

// The largest file read_file takes unless told otherwise.
inline constexpr std::size_t kDefaultReadLimit = std::size_t{256} << 20;

struct ReadOptions {
  std::size_t max_bytes = kDefaultReadLimit;  // a longer file is "too_large"
  bool follow_links = false;
  // Anything but a regular file (a FIFO, a device, a directory) is an error,
  // found without blocking on it; callers reading a pipe or device say so.
  bool regular_only = true;
};
// The whole file. Error reasons: "not_found", "link", "not_regular",
// "too_large" (and "" for other failures).
Result<std::string> read_file(const stdfs::path& path, const ReadOptions& options = {});

struct WriteOptions {
  std::optional<mode_t> mode;  // e.g. 0600 for credentials; set on the temporary file before the rename
  bool create_dirs = true;     // create the target's directory when missing
  bool follow_links = false;   // for the directories under `.zelk` (a link at the name itself is replaced)
  // Never replace: the complete temporary file is linked into place, which
  // fails ("exists") when anything stands at the name, so a file created this
  // way appears whole or not at all and the first of several creators wins.
  bool no_replace = false;
  // Flush the file and the directory to disk. Advisory files rewritten on
  // every tool call (markers, presence) may skip it: a crash then loses at
  // most the latest copy, never leaves a torn one.
  bool durable = true;
  // For a small file rewritten often, whose writers the caller lets in one
  // at a time: the bytes go into a spare file kept beside it (".<name>.spare")
  // that then trades places with it (RENAME_EXCHANGE), its old bytes the
  // next spare. A reader sees the old file or the new one, and no file is
  // freed, which on ext4 takes a fifth of a millisecond. Where they cannot
  // trade places (nothing or no regular file at the name, a file system
  // without the exchange) the spare is renamed into place as the temporary
  // file would be. Not with `no_replace`.
  bool through_spare = false;
};
// Writes to a temporary file in the target's directory (a unique name per
// write), flushes it, then renames it over the target. A failed write leaves
// no temporary file behind.
Result<void> write_bytes(const stdfs::path& path, std::string_view data, WriteOptions options = {});
// As write_bytes, for a document made piece by piece, so that a large one is
// never whole in memory: `produce` is called once with a writer of the next
// piece (false when the write failed) and returns false to give up.
using PieceWriter = std::function<bool(std::string_view)>;
Result<void> write_pieces(const stdfs::path& path, const std::function<bool(const PieceWriter&)>& produce,
                          WriteOptions options = {});
// The same in two steps, for a caller that knows where it writes before it
// knows what: `open` makes the temporary file, `put` writes the next piece
// (false when the write failed), `finish` puts the file in place. Let go
// before `finish`, the temporary file goes and the target stays as it was;
// so it does when a `put` failed, at `finish`. One moved from is only let go.
class PendingWrite {
 public:
  static Result<PendingWrite> open(const stdfs::path& path, WriteOptions options = {});
  PendingWrite(PendingWrite&&) noexcept;
  PendingWrite& operator=(PendingWrite&&) noexcept;
  ~PendingWrite();
  bool put(std::string_view piece);
  Result<void> finish();
  // The temporary file goes now: the failure of the write, if one failed.
  Result<void> give_up();

 private:
  struct State;
  explicit PendingWrite(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};
// The same for a JSON document, indented by two spaces (no final newline added).
Result<void> write_json_pretty(const stdfs::path& path, const Json& value, WriteOptions options = {});

// Creates the directory and every missing parent under the link rule above:
// from the first `.zelk` component down each directory is made or entered
// without following a link, so a planted link never gets a directory made at
// its target. A directory already there is fine. Error reasons: "link",
// "not_directory" (a file stands at the name) and "" for other failures.
Result<void> create_directories(const stdfs::path& path, bool follow_links = false);

// Removes the entry at `path` under the link rule above: a link standing at
// the name is removed itself, never what it leads to, and no directory on the
// way under `.zelk` is a link that is followed. False when nothing was there
// (nor its directory). A directory at the name is refused ("not_regular").
Result<bool> remove_file(const stdfs::path& path, bool follow_links = false);

// ---- JSON-lines logs ------------------------------------------------------
// One record per line, each appended whole with a single write on an
// O_APPEND descriptor under an exclusive advisory lock. A crash can leave a
// last line without its '\n'; readers skip it, and the next append starts a
// new line after it, so one torn write costs only the row that was in flight.

struct AppendOptions {
  std::optional<mode_t> mode;  // of a newly created file, before the umask; 0644 when unset
  bool follow_links = false;
  // The lock. Unset: the log file itself, and once locked the descriptor must
  // still name the file at the path; when a rewrite has renamed a new file
  // over it meanwhile, the new file is opened and locked instead. Set: this
  // stable side file, which no rewrite replaces, so every writer that takes it
  // sees the current log.
  std::optional<stdfs::path> lock_file;
};
// Appends one whole line (a '\n' is added). Creates the file (and its directory).
// A line holding a '\n' is refused.
Result<void> append_line(const stdfs::path& path, std::string_view line, std::optional<mode_t> mode = {});
Result<void> append_line(const stdfs::path& path, std::string_view line, const AppendOptions& options);
// Reads the complete lines of a JSON-lines log; a last line without its '\n'
// (a torn write) is skipped. A missing file gives no lines.
Result<std::vector<std::string>> read_lines(const stdfs::path& path, const ReadOptions& options = {});

class LockedLog;

// A log whose every writer takes the lock of a stable side file: read, decide,
// append or replace, all under one lock. Readers need no lock: an append is
// one write and a replacement one rename.
class LineLog {
 public:
  LineLog(stdfs::path path, stdfs::path lock_file, AppendOptions options = {})
      : path_(std::move(path)), lock_file_(std::move(lock_file)), options_(std::move(options)) {}
  const stdfs::path& path() const { return path_; }
  // Waits for the lock (creating the side file and the directories).
  Result<LockedLog> lock() const;

 private:
  stdfs::path path_;
  stdfs::path lock_file_;
  AppendOptions options_;
};

class LockedLog {
 public:
  // The complete lines as they are now (no log: none).
  Result<std::vector<std::string>> lines() const;
  // Appends the lines, each with its '\n', in one write (none: nothing).
  Result<void> append(const std::vector<std::string>& lines) const;
  // Replaces the log with these lines: a temporary file renamed over it.
  Result<void> replace(const std::vector<std::string>& lines) const;

 private:
  friend class LineLog;
  struct Held;
  explicit LockedLog(std::shared_ptr<const Held> held) : held_(std::move(held)) {}
  std::shared_ptr<const Held> held_;
};

// Replaces a log whose appenders lock the log file itself (append_line
// without a lock_file): under that lock, its complete lines (without their
// '\n'; a last line without one counts when nothing follows it) go through
// `transform`, and the lines it gives are written to a temporary file in the
// log's directory that is renamed over the log. Lines that writers which take
// no lock add meanwhile are read again and transformed before the rename. The
// log's permissions are kept. The link rule above holds for the log and its
// directories, and only a regular file is rewritten. A missing log stays
// missing: false; true once the log was replaced. The log is read a piece at
// a time, so `transform` may be called several times, each time with whole
// lines; a line longer than `max_line_bytes` fails the rewrite ("too_large")
// and leaves the log as it was.
using LinesTransform = std::function<std::vector<std::string>(const std::vector<std::string>& lines)>;
struct RewriteOptions {
  bool follow_links = false;
  std::size_t max_line_bytes = std::size_t{16} << 20;
};
Result<bool> rewrite_lines(const stdfs::path& path, const LinesTransform& transform, const RewriteOptions& options = {});

// Writes every byte to a descriptor, resuming after partial writes and
// interruptions. False, with errno set, when a write fails.
bool write_all(int fd, std::string_view data);

// A file descriptor closed when the object goes, unless released.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_;
};

// A regular file opened for reading, for a caller that reads it in pieces or
// from its end: the link rule above holds, a FIFO or device is never waited
// on and is an error like any file that is not regular. Error reasons as for
// read_file ("not_found", "link", "not_regular", "").
Result<UniqueFd> open_for_reading(const stdfs::path& path, bool follow_links = false);

// An advisory flock held for the object's lifetime.
class FileLock {
 public:
  enum class Mode { shared, exclusive };
  // The lock file is created (with its directories) when missing; it must be
  // a regular file, reached under the link rule above.
  static Result<FileLock> acquire(const stdfs::path& path, Mode mode = Mode::exclusive, bool follow_links = false);
  // Non-blocking: nullopt (no error) when another holder has it.
  static Result<std::optional<FileLock>> try_acquire(const stdfs::path& path, Mode mode = Mode::exclusive,
                                                     bool follow_links = false);

 private:
  // Closing the last descriptor releases the flock.
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// The stable side file that the writers of a document outside any store's
// own folder lock around their read, change and write: ".<name>.lock" beside
// it. The rename of a rewrite replaces the document, never this file, so
// every writer that takes it reads what the one before it wrote.
stdfs::path side_lock_file(const stdfs::path& path);

// open(2) and flock(2), retried when a signal interrupts them.
int open_retry(const char* path, int flags, mode_t mode = 0);
bool flock_retry(int fd, int operation);
// The operating system's text for an errno value.
std::string errno_text(int err);

// The value of an environment variable, nullopt when unset or empty.
std::optional<std::string> env(const char* name);
// The value of an environment variable, also when it is set to the empty
// text; nullopt only when it is unset.
std::optional<std::string> env_raw(const char* name);
// The home directory rule, the one every part of the system uses: HOME, else
// USERPROFILE, each only when set to a non-empty, valid UTF-8 value; else
// nothing. The values are the caller's (the program edge reads the environment).
std::optional<stdfs::path> home_from(const std::optional<std::string>& home,
                                     const std::optional<std::string>& userprofile);
// The same rule over this process's environment.
std::optional<stdfs::path> home_dir();

}  // namespace zelk::fs
