#pragma once
// Files: whole-file reads, atomic rewrites, append-only JSON-lines logs,
// advisory locks and the home-directory rules.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::fs {

namespace stdfs = std::filesystem;

Result<std::string> read_file(const stdfs::path& path);

struct WriteOptions {
  std::optional<mode_t> mode;  // e.g. 0600 for credentials; set on the temporary file before the rename
  bool create_dirs = true;     // create the target's directory when missing
};
// Writes to a temporary file in the target's directory (a unique name per
// write), flushes it, then renames it over the target.
Result<void> write_bytes(const stdfs::path& path, std::string_view data, WriteOptions options = {});
// The same for a JSON document, indented by two spaces (no final newline added).
Result<void> write_json_pretty(const stdfs::path& path, const Json& value, WriteOptions options = {});

struct AppendOptions {
  std::optional<mode_t> mode;  // of a newly created file, before the umask; 0644 when unset
  // A symbolic link at the target's name is refused ("...: it is a symbolic link, which is
  // not followed") instead of followed, for logs that come with a repository.
  bool no_follow = false;
  // Once locked, the descriptor must still name the file at the path; when a rewrite has
  // renamed a new file over it meanwhile, the new file is opened and locked instead.
  bool reopen_if_replaced = false;
};
// Appends one whole line (a '\n' is added) with a single write on an O_APPEND
// descriptor under an exclusive advisory lock. Creates the file (and its directory).
Result<void> append_line(const stdfs::path& path, std::string_view line, std::optional<mode_t> mode = {});
Result<void> append_line(const stdfs::path& path, std::string_view line, const AppendOptions& options);
// Reads the complete lines of a JSON-lines log; a last line without its '\n'
// (a torn write) is skipped. A missing file gives no lines.
Result<std::vector<std::string>> read_lines(const stdfs::path& path);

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

// An advisory flock held for the object's lifetime.
class FileLock {
 public:
  enum class Mode { shared, exclusive };
  static Result<FileLock> acquire(const stdfs::path& path, Mode mode = Mode::exclusive);
  // Non-blocking: nullopt (no error) when another holder has it.
  static Result<std::optional<FileLock>> try_acquire(const stdfs::path& path, Mode mode = Mode::exclusive);

 private:
  // Closing the last descriptor releases the flock.
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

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
// The user's home: HOME when set and non-empty, else the password database entry.
std::optional<stdfs::path> home_dir();
// ~/.zelk, or ./.zelk when no home directory can be found.
stdfs::path zelk_home();

}  // namespace zelk::fs
