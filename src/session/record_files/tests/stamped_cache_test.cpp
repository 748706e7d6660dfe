#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "session/record_files/stamped_cache.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk::record_files::FileStamp;
using zelk::record_files::settled;
using zelk::record_files::StampedCache;

FileStamp times(std::int64_t m_sec, std::int64_t m_nsec, std::int64_t c_sec, std::int64_t c_nsec) {
  FileStamp s;
  s.mtime_sec = m_sec;
  s.mtime_nsec = m_nsec;
  s.ctime_sec = c_sec;
  s.ctime_nsec = c_nsec;
  return s;
}

TEST(StampedCache, SettledOnlyWhenEveryTimeIsBeforeTheRead) {
  const timespec at{1000, 500};
  struct Case {
    FileStamp stamp;
    bool settled;
  } cases[] = {
      {times(999, 1, 999, 1), true},         // both earlier
      {times(1000, 499, 1000, 499), true},   // earlier within the same second
      {times(1000, 500, 1000, 500), false},  // the very tick of the read
      {times(999, 1, 1000, 700), false},     // content set back, change after the read
      {times(1000, 900, 999, 1), false},     // a time from after the read
      // Whole seconds only: the file system may keep nothing finer, so only
      // a file older than two seconds counts.
      {times(998, 0, 998, 0), false},
      {times(997, 0, 997, 0), true},
      {times(997, 0, 999, 0), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(settled(c.stamp, at), c.settled)
        << "mtime " << c.stamp.mtime_sec << "." << c.stamp.mtime_nsec << " ctime " << c.stamp.ctime_sec << "."
        << c.stamp.ctime_nsec;
}

struct Counted {
  int loads = 0;
  std::optional<std::string> operator()(const stdfs::path& p) {
    ++loads;
    std::ifstream in(p);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

void write(const stdfs::path& p, const std::string& text) { std::ofstream(p, std::ios::trunc) << text; }

// A clock far ahead of every file time: whatever the test writes has settled.
timespec later() { return timespec{std::int64_t{1} << 40, 0}; }
// A clock behind every file time: nothing has settled.
timespec earlier() { return timespec{1, 1}; }

TEST(StampedCache, ServesAnUnchangedSettledFileAndRereadsAChangedOne) {
  zelk_test::TempDir dir;
  const stdfs::path file = dir.path() / "record.json";
  write(file, "alpha");
  StampedCache<std::string> cache(later);
  Counted load;
  auto get = [&] { return cache.get(file, std::ref(load)); };
  EXPECT_EQ(get(), "alpha");
  EXPECT_EQ(get(), "alpha");
  EXPECT_EQ(load.loads, 1);
  // Rewritten in place with the same size, its times set back: the change
  // time still moves, and the new text is read.
  // (A change in the very tick of the first write may keep that time on an
  // older kernel; written again until the change time moves, as any later
  // change does.)
  struct stat before{}, after{};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  for (int i = 0; i < 10000; ++i) {
    write(file, "omega");
    const timespec back[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), back, 0), 0);
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    if (after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(get(), "omega");
  EXPECT_EQ(load.loads, 2);
  // Replaced by rename: another file at the name.
  write(dir.path() / "next", "gamma");
  stdfs::rename(dir.path() / "next", file);
  EXPECT_EQ(get(), "gamma");
  // Removed: nothing kept is served.
  stdfs::remove(file);
  EXPECT_EQ(get(), std::nullopt);
  EXPECT_EQ(load.loads, 4);
}

TEST(StampedCache, KeepsOnlyTheListedFilesOfAFolder) {
  // What was kept of a file the folder no longer lists is dropped (it is read
  // again if it comes back); the listed files and other folders' stay kept.
  zelk_test::TempDir dir;
  stdfs::create_directories(dir.path() / "a");
  stdfs::create_directories(dir.path() / "b");
  const stdfs::path gone = dir.path() / "a" / "gone.json";
  const stdfs::path stays = dir.path() / "a" / "stays.json";
  const stdfs::path other = dir.path() / "b" / "other.json";
  for (const auto& p : {gone, stays, other}) write(p, p.filename().string());
  StampedCache<std::string> cache(later);
  Counted load;
  for (const auto& p : {gone, stays, other}) EXPECT_TRUE(cache.get(p, std::ref(load)));
  EXPECT_EQ(load.loads, 3);
  cache.keep_only(dir.path() / "a" / "", {stays});
  for (const auto& p : {stays, other}) EXPECT_EQ(cache.get(p, std::ref(load)), p.filename().string());
  EXPECT_EQ(load.loads, 3);
  EXPECT_EQ(cache.get(gone, std::ref(load)), "gone.json");
  EXPECT_EQ(load.loads, 4);
}

TEST(StampedCache, KeepsNothingOfAFileThatHasNotSettled) {
  // A file changed in the tick of its read may change again in that tick
  // with the same size and stamp: it is read every time.
  zelk_test::TempDir dir;
  const stdfs::path file = dir.path() / "record.json";
  write(file, "alpha");
  StampedCache<std::string> cache(earlier);
  Counted load;
  std::optional<FileStamp> seen = FileStamp{};
  EXPECT_EQ(cache.get(file, std::ref(load), &seen), "alpha");
  EXPECT_EQ(seen, std::nullopt);
  EXPECT_EQ(cache.get(file, std::ref(load)), "alpha");
  EXPECT_EQ(load.loads, 2);
}

TEST(StampedCache, KeepsNoFailedLoadAndNoLink) {
  zelk_test::TempDir dir;
  const stdfs::path file = dir.path() / "record.json";
  write(file, "alpha");
  StampedCache<std::string> cache(later);
  int loads = 0;
  auto refuse = [&](const stdfs::path&) -> std::optional<std::string> {
    ++loads;
    return std::nullopt;
  };
  EXPECT_EQ(cache.get(file, refuse), std::nullopt);
  EXPECT_EQ(cache.get(file, refuse), std::nullopt);
  EXPECT_EQ(loads, 2);
  // A link is never stamped: each look goes to the loader, which decides.
  const stdfs::path link = dir.path() / "link.json";
  stdfs::create_symlink(file, link);
  Counted load;
  EXPECT_EQ(cache.get(link, std::ref(load)), "alpha");
  EXPECT_EQ(cache.get(link, std::ref(load)), "alpha");
  EXPECT_EQ(load.loads, 2);
}

}  // namespace
