#include "zelk/fs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "zelk_test/support.hpp"

namespace zfs = zelk::fs;
namespace stdfs = std::filesystem;

namespace {

using zelk_test::ScopedEnv;
using zelk_test::TempDir;

mode_t mode_of(const stdfs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

std::size_t entries(const stdfs::path& dir) {
  return static_cast<std::size_t>(std::distance(stdfs::directory_iterator(dir), stdfs::directory_iterator()));
}

}  // namespace

TEST(FsReadWrite, WriteCreatesDirsAndReadsBack) {
  TempDir tmp;
  auto target = tmp.path() / "a" / "b" / "doc.bin";
  std::string data("binary\0data\xff", 12);
  ASSERT_TRUE(zfs::write_bytes(target, data));
  EXPECT_EQ(zfs::read_file(target).value(), data);
  ASSERT_TRUE(zfs::write_bytes(target, "shorter"));
  EXPECT_EQ(zfs::read_file(target).value(), "shorter");
  ASSERT_TRUE(zfs::write_bytes(target, ""));
  EXPECT_EQ(zfs::read_file(target).value(), "");
  EXPECT_EQ(entries(target.parent_path()), 1u) << "no temporary file left behind";
}

TEST(FsReadWrite, Errors) {
  TempDir tmp;
  auto missing = zfs::read_file(tmp.path() / "nope");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("nope"), std::string::npos);
  EXPECT_EQ(missing.error().reason, "not_found");

  auto no_dir = zfs::write_bytes(tmp.path() / "sub" / "f", "x", {.mode = {}, .create_dirs = false});
  EXPECT_FALSE(no_dir);
  EXPECT_FALSE(stdfs::exists(tmp.path() / "sub"));

  // Renaming over a directory fails; the directory and its neighbour stay as they were.
  stdfs::create_directory(tmp.path() / "dir");
  EXPECT_FALSE(zfs::write_bytes(tmp.path() / "dir", "x"));
  EXPECT_TRUE(stdfs::is_directory(tmp.path() / "dir"));
  EXPECT_EQ(entries(tmp.path()), 1u);
}

TEST(FsReadWrite, ModeIsAppliedAndKeptOnRewrite) {
  TempDir tmp;
  auto secret = tmp.path() / "credentials.json";
  ASSERT_TRUE(zfs::write_bytes(secret, "{}", {.mode = 0600}));
  EXPECT_EQ(mode_of(secret), 0600u);
  // A later rewrite without a mode does not widen access.
  ASSERT_TRUE(zfs::write_bytes(secret, "{\"a\":1}"));
  EXPECT_EQ(mode_of(secret), 0600u);
  ASSERT_TRUE(zfs::write_bytes(secret, "{}", {.mode = 0640}));
  EXPECT_EQ(mode_of(secret), 0640u);
}

TEST(FsReadWrite, JsonPretty) {
  TempDir tmp;
  auto target = tmp.path() / "doc.json";
  zelk::Json doc = zelk::Json::object();
  doc["b"] = 1;
  doc["a"] = zelk::Json::array({true, nullptr});
  ASSERT_TRUE(zfs::write_json_pretty(target, doc));
  EXPECT_EQ(zfs::read_file(target).value(), "{\n  \"b\": 1,\n  \"a\": [\n    true,\n    null\n  ]\n}");
}

TEST(FsReadWrite, ConcurrentRewritesAreSeenWhole) {
  TempDir tmp;
  auto target = tmp.path() / "state.json";
  auto version = [](int writer) { return std::string(200000 + writer * 1000, static_cast<char>('a' + writer)); };
  ASSERT_TRUE(zfs::write_bytes(target, version(0)));

  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([&, w] {
      while (!stop.load()) {
        if (!zfs::write_bytes(target, version(w))) failures++;
      }
    });
  }
  for (int i = 0; i < 1000; ++i) {
    auto text = zfs::read_file(target);
    ASSERT_TRUE(text) << text.error().message;
    ASSERT_FALSE(text->empty());
    int w = (*text)[0] - 'a';
    ASSERT_TRUE(w >= 0 && w < 8);
    ASSERT_EQ(*text, version(w)) << "torn read at iteration " << i;
  }
  stop = true;
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(entries(tmp.path()), 1u);
}

TEST(FsLines, AppendAndReadSkipTornTail) {
  TempDir tmp;
  auto log = tmp.path() / "logs" / "intents.jsonl";
  EXPECT_TRUE(zfs::read_lines(log).value().empty()) << "missing file has no lines";
  ASSERT_TRUE(zfs::append_line(log, "{\"a\":1}"));
  ASSERT_TRUE(zfs::append_line(log, ""));
  ASSERT_TRUE(zfs::append_line(log, "carriage\r"));
  {
    std::ofstream torn(log, std::ios::app);
    torn << "{\"half";
  }
  auto lines = zfs::read_lines(log).value();
  EXPECT_EQ(lines, (std::vector<std::string>{"{\"a\":1}", "", "carriage\r"}));
  EXPECT_EQ(mode_of(log), 0644u & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());

  auto secret_log = tmp.path() / "secret.jsonl";
  ASSERT_TRUE(zfs::append_line(secret_log, "x", 0600));
  EXPECT_EQ(mode_of(secret_log), 0600u);

  EXPECT_FALSE(zfs::append_line(log, "two\nrecords"));
  EXPECT_EQ(zfs::read_lines(log).value().size(), 3u);
}

TEST(FsLines, NoFollowRefusesALinkAtTheTarget) {
  TempDir tmp;
  auto outside = tmp.path() / "outside.jsonl";
  auto log = tmp.path() / "repo" / "log.jsonl";
  stdfs::create_directories(log.parent_path());
  stdfs::create_symlink(outside, log);
  zfs::AppendOptions options;
  options.no_follow = true;
  auto refused = zfs::append_line(log, "row", options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "failed to append to " + log.string() + ": it is a symbolic link, which is not followed");
  EXPECT_FALSE(stdfs::exists(outside));
  // Without the option the link is followed, as before.
  ASSERT_TRUE(zfs::append_line(log, "row"));
  EXPECT_EQ(zfs::read_lines(outside).value(), std::vector<std::string>{"row"});

  auto plain = tmp.path() / "plain.jsonl";
  options.mode = 0600;
  ASSERT_TRUE(zfs::append_line(plain, "a", options));
  EXPECT_EQ(mode_of(plain), 0600u);
}

// A writer that waited for the lock while a rewrite renamed a new file over the log
// writes into the new file when asked to, and into the orphaned old one otherwise.
TEST(FsLines, ReopenIfReplacedFollowsARenameWhileWaiting) {
  for (bool reopen : {true, false}) {
    TempDir tmp;
    auto log = tmp.path() / "log.jsonl";
    ASSERT_TRUE(zfs::append_line(log, "old"));
    const int held = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    zfs::AppendOptions options;
    options.reopen_if_replaced = reopen;
    std::thread writer([&] { EXPECT_TRUE(zfs::append_line(log, "row", options)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto fresh = tmp.path() / "fresh.jsonl";
    ASSERT_TRUE(zfs::write_bytes(fresh, "new\n"));
    stdfs::rename(fresh, log);
    ::flock(held, LOCK_UN);
    writer.join();
    // The descriptor still reads the old file, whatever the path names now.
    std::string old_text(64, '\0');
    const ssize_t n = ::pread(held, old_text.data(), old_text.size(), 0);
    ::close(held);
    ASSERT_GE(n, 0);
    old_text.resize(static_cast<std::size_t>(n));
    const auto now = zfs::read_lines(log).value();
    if (reopen) {
      EXPECT_EQ(now, (std::vector<std::string>{"new", "row"}));
      EXPECT_EQ(old_text, "old\n");
    } else {
      EXPECT_EQ(now, std::vector<std::string>{"new"});
      EXPECT_EQ(old_text, "old\nrow\n");
    }
  }
}

TEST(FsLines, ConcurrentAppendsStayWhole) {
  TempDir tmp;
  auto log = tmp.path() / "big.jsonl";
  constexpr int kThreads = 8, kLines = 200, kSize = 100 * 1024;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        std::string line = std::to_string(t) + ":" + std::to_string(i) + ":";
        line.append(kSize - line.size(), static_cast<char>('A' + t));
        if (!zfs::append_line(log, line)) failures++;
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(failures.load(), 0);
  auto lines = zfs::read_lines(log).value();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  std::set<std::string> seen;
  for (const auto& line : lines) {
    ASSERT_EQ(line.size(), static_cast<std::size_t>(kSize));
    int t = std::stoi(line);
    std::string head = line.substr(0, line.find(':', line.find(':') + 1) + 1);
    ASSERT_EQ(line.find_first_not_of(static_cast<char>('A' + t), head.size()), std::string::npos);
    seen.insert(head);
  }
  EXPECT_EQ(seen.size(), lines.size());
}

TEST(FsLocks, ExclusiveAndSharedAndRelease) {
  TempDir tmp;
  auto path = tmp.path() / "locks" / "repo.lock";
  auto held = zfs::FileLock::acquire(path);
  ASSERT_TRUE(held);
  EXPECT_TRUE(stdfs::exists(path));
  EXPECT_FALSE(zfs::FileLock::try_acquire(path).value().has_value());
  EXPECT_FALSE(zfs::FileLock::try_acquire(path, zfs::FileLock::Mode::shared).value().has_value());

  zfs::FileLock moved = std::move(*held);  // ownership moves; still held
  EXPECT_FALSE(zfs::FileLock::try_acquire(path).value().has_value());
  {
    zfs::FileLock dropped = std::move(moved);
  }
  auto again = zfs::FileLock::try_acquire(path).value();
  EXPECT_TRUE(again.has_value());
  again.reset();

  auto s1 = zfs::FileLock::acquire(path, zfs::FileLock::Mode::shared);
  auto s2 = zfs::FileLock::try_acquire(path, zfs::FileLock::Mode::shared);
  ASSERT_TRUE(s1 && s2);
  EXPECT_TRUE(s2->has_value());
  EXPECT_FALSE(zfs::FileLock::try_acquire(path).value().has_value());

  // A blocking waiter gets the lock once the holder lets go.
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    auto l = zfs::FileLock::acquire(path);
    got = l.has_value();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got.load());
  s2->reset();
  s1 = zfs::FileLock::acquire(tmp.path() / "other.lock");  // the shared lock is dropped
  waiter.join();
  EXPECT_TRUE(got.load());
}

TEST(FsEnv, HomeAndZelkHome) {
  {
    ScopedEnv unset("ZELK_FS_TEST_VAR", std::nullopt);
    EXPECT_EQ(zfs::env("ZELK_FS_TEST_VAR"), std::nullopt);
    EXPECT_EQ(zfs::env_raw("ZELK_FS_TEST_VAR"), std::nullopt);
  }
  {
    // Set to the empty text: unset for env, the empty value for env_raw.
    ScopedEnv empty("ZELK_FS_TEST_VAR", "");
    EXPECT_EQ(zfs::env("ZELK_FS_TEST_VAR"), std::nullopt);
    EXPECT_EQ(zfs::env_raw("ZELK_FS_TEST_VAR"), "");
  }
  {
    ScopedEnv set("ZELK_FS_TEST_VAR", "v");
    EXPECT_EQ(zfs::env("ZELK_FS_TEST_VAR"), "v");
    EXPECT_EQ(zfs::env_raw("ZELK_FS_TEST_VAR"), "v");
  }
  {
    ScopedEnv home("HOME", "/tmp/some-home");
    EXPECT_EQ(zfs::home_dir(), stdfs::path("/tmp/some-home"));
    EXPECT_EQ(zfs::zelk_home(), stdfs::path("/tmp/some-home/.zelk"));
  }
  {
    // Without HOME the password database answers.
    ScopedEnv home("HOME", "");
    auto h = zfs::home_dir();
    if (h) {
      EXPECT_FALSE(h->empty());
      EXPECT_EQ(zfs::zelk_home(), *h / ".zelk");
    } else {
      EXPECT_EQ(zfs::zelk_home(), stdfs::path("./.zelk"));
    }
  }
}

TEST(FsWriteAll, WholeBufferThroughPartialWritesAndErrors) {
  // More than a pipe holds, so the writes come back short and must resume.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string data(1 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::string received;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) received.append(buf, static_cast<std::size_t>(n));
  });
  EXPECT_TRUE(zfs::write_all(fds[1], data));
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(received, data);

  errno = 0;
  EXPECT_FALSE(zfs::write_all(-1, "x"));
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(zfs::write_all(-1, ""));  // nothing to write
}
