#pragma once
// What a process made of a record file, kept beside the file's stamp so that
// the next look at an unchanged file costs one stat instead of an open, a
// read and a parse. The session modules read the same few records on every
// tool call of a long-lived server; most of them change rarely.
//
// A kept value is served only while the file's stamp (device, inode, size,
// modification and change times) is the one seen when it was read, and only
// for a file whose last change was already in the past when it was read: a
// file changed in the same clock tick as the read (or, on a file system that
// keeps whole seconds, in the last two seconds) could be rewritten again
// within that tick with the same size and keep its stamp, so it is read anew
// each time until it has settled.

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zelk::record_files {

namespace stdfs = std::filesystem;

struct FileStamp {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::int64_t ctime_sec = 0;
  std::int64_t ctime_nsec = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the regular file at `path` (the last component not followed);
// nothing when it is missing or no regular file.
std::optional<FileStamp> stamp_of(const stdfs::path& path);
// The same for a directory, itself and not a link to one; its times change
// whenever an entry is added, removed or renamed.
std::optional<FileStamp> dir_stamp_of(const stdfs::path& path);

// The coarse wall clock the kernel stamps files with.
timespec coarse_now();

// Whether a file stamped `stamp` when read at `read_at` (taken before the
// stamp) can be trusted to show any later change in its stamp.
bool settled(const FileStamp& stamp, const timespec& read_at);

template <class T>
class StampedCache {
 public:
  // `now` is the clock a read is timed by; the kernel's coarse clock unless
  // a test gives another.
  explicit StampedCache(std::function<timespec()> now = coarse_now) : now_(std::move(now)) {}

  // The value `load` makes of the file at `path`, or the one kept for it
  // while the file's stamp is unchanged. A file that cannot be stamped is
  // loaded without keeping anything, and a load that gives nothing is not
  // kept either. `seen`, when given, is set to the file's stamp if it is
  // settled (a later change of the file will show in it), else to nothing.
  std::optional<T> get(const stdfs::path& path, const std::function<std::optional<T>(const stdfs::path&)>& load,
                       std::optional<FileStamp>* seen = nullptr) {
    if (seen) seen->reset();
    const timespec read_at = now_();
    const std::optional<FileStamp> stamp = stamp_of(path);
    if (!stamp) {
      forget(path);
      return load(path);
    }
    {
      std::lock_guard lock(mutex_);
      auto it = kept_.find(path);
      if (it != kept_.end()) {
        if (it->second.first == *stamp) {
          if (seen) *seen = *stamp;
          return it->second.second;
        }
        kept_.erase(it);
      }
    }
    std::optional<T> value = load(path);
    // The stamp was taken before the read: a change between the two shows as
    // a new stamp next time and the file is read again.
    const bool trusted = settled(*stamp, read_at);
    if (seen && trusted) *seen = *stamp;
    if (value && trusted) {
      std::lock_guard lock(mutex_);
      kept_.insert_or_assign(path, std::make_pair(*stamp, *value));
    }
    return value;
  }

  void forget(const stdfs::path& path) {
    std::lock_guard lock(mutex_);
    kept_.erase(path);
  }

  // Drops what is kept of the files of folder `dir` that are not among `listed`
  // (removed since): a long-running process lists a folder whose files come and go,
  // and what it kept of a removed file would otherwise stay for its whole run. The
  // files of other folders are left alone (one cache may serve several checkouts).
  void keep_only(const stdfs::path& dir, const std::vector<stdfs::path>& listed) {
    const stdfs::path folder = (dir / "f").parent_path();  // as the folder's files name it
    std::lock_guard lock(mutex_);
    std::erase_if(kept_, [&](const auto& entry) {
      return entry.first.parent_path() == folder && std::find(listed.begin(), listed.end(), entry.first) == listed.end();
    });
  }

 private:
  std::function<timespec()> now_;
  std::mutex mutex_;
  std::map<stdfs::path, std::pair<FileStamp, T>> kept_;
};

}  // namespace zelk::record_files
