#include "session/record_files/stamped_cache.hpp"

#include <sys/stat.h>

namespace zelk::record_files {

namespace {

FileStamp from_stat(const struct stat& st) {
  FileStamp s;
  s.dev = static_cast<std::uint64_t>(st.st_dev);
  s.ino = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::int64_t>(st.st_size);
  s.mtime_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  s.mtime_nsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  s.ctime_sec = static_cast<std::int64_t>(st.st_ctim.tv_sec);
  s.ctime_nsec = static_cast<std::int64_t>(st.st_ctim.tv_nsec);
  return s;
}

}  // namespace

std::optional<FileStamp> stamp_of(const stdfs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return from_stat(st);
}

std::optional<FileStamp> dir_stamp_of(const stdfs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return from_stat(st);
}

timespec coarse_now() {
  timespec ts{};
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &ts) != 0) ::clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}

bool settled(const FileStamp& stamp, const timespec& read_at) {
  // The kernel stamps a change with the coarse clock (or a finer time that is
  // never behind it), so a change after `read_at` carries a time at or past
  // it: a file whose times are both before it cannot keep its stamp through
  // another change. Times without a fraction of a second come from a file
  // system that keeps whole (or even two) seconds, where only an older file
  // is safe.
  auto before = [&](std::int64_t sec, std::int64_t nsec) {
    if (nsec == 0) return sec + 2 < static_cast<std::int64_t>(read_at.tv_sec);
    const auto at_sec = static_cast<std::int64_t>(read_at.tv_sec);
    const auto at_nsec = static_cast<std::int64_t>(read_at.tv_nsec);
    return sec < at_sec || (sec == at_sec && nsec < at_nsec);
  };
  return before(stamp.mtime_sec, stamp.mtime_nsec) && before(stamp.ctime_sec, stamp.ctime_nsec);
}

}  // namespace zelk::record_files
