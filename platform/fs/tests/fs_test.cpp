#include "zelk/fs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zelk/json.hpp"
#include "zelk_test/hostile.hpp"
#include "zelk_test/waiting.hpp"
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
  EXPECT_EQ(missing.error().reason, zelk::Reason::not_found);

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

TEST(FsReadWrite, NoReplaceCreatesWholeOnceAndTheFirstCreatorWins) {
  TempDir tmp;
  const auto key = tmp.path() / "keys" / "signing.key";
  zfs::WriteOptions once{.mode = 0600};
  once.no_replace = true;
  ASSERT_TRUE(zfs::write_bytes(key, "first", once));
  EXPECT_EQ(mode_of(key), 0600u);
  auto again = zfs::write_bytes(key, "second", once);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().reason, zelk::Reason::exists);
  EXPECT_EQ(zfs::read_file(key).value(), "first");
  EXPECT_EQ(entries(key.parent_path()), 1u) << "no temporary file left behind";

  // Creators racing for one name: exactly one lands, and its bytes are whole.
  const auto raced = tmp.path() / "raced.key";
  std::atomic<int> won{0};
  std::vector<std::thread> creators;
  for (int i = 0; i < 8; ++i)
    creators.emplace_back([&, i] {
      if (zfs::write_bytes(raced, std::string(4096, static_cast<char>('a' + i)), once)) ++won;
    });
  for (auto& t : creators) t.join();
  EXPECT_EQ(won.load(), 1);
  const std::string text = zfs::read_file(raced).value();
  EXPECT_EQ(text, std::string(4096, text.front()));
  EXPECT_EQ(entries(tmp.path()), 2u);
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

// A document written in pieces lands whole; a producer that gives up leaves
// the old file as it was and no temporary beside it.
TEST(FsReadWrite, PiecesLandWholeOrNotAtAll) {
  TempDir tmp;
  auto target = tmp.path() / "doc.txt";
  ASSERT_TRUE(zfs::write_bytes(target, "old"));
  ASSERT_TRUE(zfs::write_pieces(target, [](const zfs::PieceWriter& put) {
    return put("one ") && put(std::string(100000, 'x')) && put(" two");
  }));
  EXPECT_EQ(zfs::read_file(target).value(), "one " + std::string(100000, 'x') + " two");

  auto failed = zfs::write_pieces(target, [](const zfs::PieceWriter& put) { return put("partial") && false; });
  EXPECT_FALSE(failed);
  EXPECT_EQ(zfs::read_file(target).value(), "one " + std::string(100000, 'x') + " two");
  EXPECT_EQ(entries(tmp.path()), 1u);
}

// A write in two steps leaves the target as it was until it is finished; let
// go before, moved or not, it leaves no temporary file behind.
TEST(FsReadWrite, PendingWriteLandsOnlyWhenFinished) {
  TempDir tmp;
  auto target = tmp.path() / "memo.json";
  zfs::WriteOptions kept;
  kept.mode = 0640;
  ASSERT_TRUE(zfs::write_bytes(target, "old", kept));
  zfs::WriteOptions quick;
  quick.durable = false;
  {
    auto pending = zfs::PendingWrite::open(target, quick);
    ASSERT_TRUE(pending);
    EXPECT_EQ(entries(tmp.path()), 2u);
    EXPECT_EQ(zfs::read_file(target).value(), "old");
    zfs::PendingWrite moved = std::move(*pending);
    ASSERT_TRUE(moved.put("new"));
  }
  EXPECT_EQ(zfs::read_file(target).value(), "old");
  EXPECT_EQ(entries(tmp.path()), 1u);

  auto pending = zfs::PendingWrite::open(target, quick);
  ASSERT_TRUE(pending);
  ASSERT_TRUE(pending->put("n") && pending->put("ew"));
  ASSERT_TRUE(pending->finish());
  EXPECT_EQ(zfs::read_file(target).value(), "new");
  EXPECT_EQ(stdfs::status(target).permissions(), stdfs::perms(0640));
  EXPECT_EQ(entries(tmp.path()), 1u);
  // Once finished, it is done: nothing more is written or put in place.
  EXPECT_FALSE(pending->put("more"));
  EXPECT_FALSE(pending->finish());
  EXPECT_EQ(zfs::read_file(target).value(), "new");

  // Where the temporary file cannot be made, opening fails and nothing is changed.
  zfs::WriteOptions here;
  here.create_dirs = false;
  auto none = zfs::PendingWrite::open(tmp.path() / "missing" / "x.json", here);
  EXPECT_FALSE(none);
}

// Written through a spare, a file trades places with it: the new bytes at
// the name, the old ones in the spare for the next write, the mode kept, no
// other file left beside them. Where nothing regular stands at the name, or
// something other than a file of ours stands at the spare's, the write goes
// as any other does, and a folder at the name is left where it is.
TEST(FsReadWrite, AFileWrittenThroughASpareTradesPlacesWithIt) {
  TempDir tmp;
  const auto target = tmp.path() / "memo.json";
  const auto spare = tmp.path() / ".memo.json.spare";
  zfs::WriteOptions through;
  through.durable = false;
  through.through_spare = true;
  auto names = [&] {
    std::set<std::string> out;
    for (const auto& e : stdfs::directory_iterator(tmp.path())) out.insert(e.path().filename().string());
    return out;
  };
  ASSERT_TRUE(zfs::write_bytes(target, "first, and longer", through));  // nothing there yet: renamed
  EXPECT_EQ(names(), (std::set<std::string>{"memo.json"}));
  stdfs::permissions(target, stdfs::perms(0640));
  ASSERT_TRUE(zfs::write_bytes(target, "second", through));
  EXPECT_EQ(zfs::read_file(target).value(), "second");
  EXPECT_EQ(zfs::read_file(spare).value(), "first, and longer");
  ASSERT_TRUE(zfs::write_bytes(target, "third", through));  // the spare written over and cut to length
  EXPECT_EQ(zfs::read_file(target).value(), "third");
  EXPECT_EQ(zfs::read_file(spare).value(), "second");
  EXPECT_EQ(stdfs::status(target).permissions(), stdfs::perms(0640));
  EXPECT_EQ(names(), (std::set<std::string>{"memo.json", ".memo.json.spare"}));
  {
    // Let go unfinished, the file stays as it was.
    auto pending = zfs::PendingWrite::open(target, through);
    ASSERT_TRUE(pending && pending->put("never put in place"));
  }
  EXPECT_EQ(zfs::read_file(target).value(), "third");

  // A FIFO at the spare's name is never waited on, nor written into.
  stdfs::remove(spare);
  ASSERT_EQ(::mkfifo(spare.c_str(), 0600), 0);
  ASSERT_TRUE(zfs::write_bytes(target, "fourth", through));
  EXPECT_EQ(zfs::read_file(target).value(), "fourth");
  EXPECT_TRUE(stdfs::is_fifo(stdfs::symlink_status(spare)));
  EXPECT_EQ(names(), (std::set<std::string>{"memo.json", ".memo.json.spare"}));
  stdfs::remove(spare);

  // A folder at the name is no file to trade places with.
  const auto folder = tmp.path() / "folder";
  stdfs::create_directory(folder);
  zelk_test::write_text(folder / "inside", "kept");
  EXPECT_FALSE(zfs::write_bytes(folder, "x", through));
  EXPECT_EQ(zfs::read_file(folder / "inside").value(), "kept");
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

TEST(FsLines, AppendAfterATornTailStartsANewLine) {
  TempDir tmp;
  auto log = tmp.path() / "log.jsonl";
  ASSERT_TRUE(zfs::append_line(log, "{\"n\":1}"));
  {
    std::ofstream torn(log, std::ios::app);
    torn << "{\"n\":2,\"half";  // a writer died mid-write
  }
  ASSERT_TRUE(zfs::append_line(log, "{\"n\":3}"));
  ASSERT_TRUE(zfs::append_line(log, "{\"n\":4}"));
  EXPECT_EQ(zfs::read_file(log).value(), "{\"n\":1}\n{\"n\":2,\"half\n{\"n\":3}\n{\"n\":4}\n");

  // The same through a log locked by a side file, for appends and for replacements.
  auto side = tmp.path() / "side.jsonl";
  ASSERT_TRUE(zfs::write_bytes(side, "a\nto"));
  zfs::LineLog line_log(side, tmp.path() / "side.lock");
  auto locked = line_log.lock();
  ASSERT_TRUE(locked) << locked.error().message;
  EXPECT_EQ(locked->lines().value(), std::vector<std::string>{"a"});
  ASSERT_TRUE(locked->append({"b", "c"}));
  EXPECT_EQ(zfs::read_file(side).value(), "a\nto\nb\nc\n");
  ASSERT_TRUE(locked->replace({"c"}));
  EXPECT_EQ(zfs::read_file(side).value(), "c\n");
  EXPECT_FALSE(locked->append({"x\ny"}));
}

// A writer killed at random moments, often in the middle of a large write,
// leaves at most a torn line behind; every row it reported written, and every
// row written after the tear, reads back whole.
TEST(FsLines, SigkillLosesAtMostTheRowInFlight) {
  TempDir tmp;
  auto log = tmp.path() / "log.jsonl";
  constexpr int kRounds = 24;
  const std::string filler(256 * 1024, 'x');
  auto row = [&](int round, int i) { return fmt::format("{{\"r\":{},\"i\":{},\"pad\":\"{}\"}}", round, i, filler); };
  std::set<std::pair<int, int>> acknowledged;
  unsigned seed = static_cast<unsigned>(::getpid());
  for (int round = 0; round < kRounds; ++round) {
    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(acks[0]);
      for (int i = 0;; ++i) {
        if (!zfs::append_line(log, row(round, i))) ::_exit(1);
        if (::write(acks[1], &i, sizeof i) != static_cast<ssize_t>(sizeof i)) ::_exit(2);
      }
    }
    ::close(acks[1]);
    const int wanted = static_cast<int>(::rand_r(&seed) % 4);
    int got = 0;
    for (int i; got < wanted && ::read(acks[0], &i, sizeof i) == static_cast<ssize_t>(sizeof i); ++got) {
      acknowledged.insert({round, i});
    }
    ::kill(pid, SIGKILL);
    ::close(acks[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own: " << status;
  }
  ASSERT_TRUE(zfs::append_line(log, "{\"r\":-1}"));

  const std::string text = zfs::read_file(log, {.max_bytes = std::size_t{1} << 30}).value();
  std::set<std::pair<int, int>> whole;
  int torn = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    ASSERT_NE(nl, std::string::npos) << "the log ends in a line feed";
    auto parsed = zelk::json::parse(std::string_view(text).substr(start, nl - start));
    start = nl + 1;
    if (!parsed) {
      ++torn;
      continue;
    }
    if ((*parsed)["r"] == -1) continue;
    ASSERT_EQ((*parsed)["pad"], filler);
    whole.insert({(*parsed)["r"].get<int>(), (*parsed)["i"].get<int>()});
  }
  for (const auto& ack : acknowledged) EXPECT_TRUE(whole.count(ack)) << "lost row " << ack.first << ":" << ack.second;
  EXPECT_LE(torn, kRounds) << "at most one torn row per kill";
  // Each round lost at most the row in flight: rows 0..n-1 whole, n maybe torn.
  for (int round = 0; round < kRounds; ++round) {
    int n = 0;
    while (whole.count({round, n})) ++n;
    for (const auto& [r, i] : whole) {
      if (r == round) {
        EXPECT_LT(i, n) << "a gap in round " << round;
      }
    }
  }
  RecordProperty("torn_rows", torn);
}

// A writer that waited for the lock while a rewrite renamed a new file over the
// log writes into the new file, not into the orphaned old one.
TEST(FsLines, AppendFollowsARenameWhileWaiting) {
  TempDir tmp;
  auto log = tmp.path() / "log.jsonl";
  ASSERT_TRUE(zfs::append_line(log, "old"));
  const int held = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  std::thread writer([&] { EXPECT_TRUE(zfs::append_line(log, "row")); });
  ASSERT_TRUE(zelk_test::wait_for_flock_waiters(log));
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
  EXPECT_EQ(zfs::read_lines(log).value(), (std::vector<std::string>{"new", "row"}));
  EXPECT_EQ(old_text, "old\n");
}

// Writers of a log locked by a side file: appends and whole replacements
// interleave and no line is lost.
TEST(FsLines, SideFileLockKeepsEveryLineAcrossReplacements) {
  TempDir tmp;
  auto path = tmp.path() / ".zelk" / "logs" / "l.jsonl";
  const zfs::LineLog log(path, path.string() + ".lock");
  constexpr int kThreads = 6, kEach = 40;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto locked = log.lock();
        if (!locked) {
          failures++;
          continue;
        }
        auto lines = locked->lines();
        if (!lines) {
          failures++;
          continue;
        }
        const std::string line = fmt::format("{}:{}", t, i);
        // Every third write replaces the whole log with its lines and the new one.
        if (i % 3 == 0) {
          lines->push_back(line);
          if (!locked->replace(*lines)) failures++;
        } else if (!locked->append({line})) {
          failures++;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  const auto lines = zfs::read_lines(path).value();
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), std::size_t{kThreads * kEach});
  EXPECT_EQ(lines.size(), std::size_t{kThreads * kEach});
}

TEST(FsRead, RegularFilesOnlyAndSizeCapped) {
  TempDir tmp;
  auto file = tmp.path() / "f";
  ASSERT_TRUE(zfs::write_bytes(file, std::string(1000, 'a')));
  EXPECT_EQ(zfs::read_file(file, {.max_bytes = 1000}).value().size(), 1000u);
  auto big = zfs::read_file(file, {.max_bytes = 999});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().reason, zelk::Reason::too_large);
  EXPECT_EQ(big.error().message, "failed to read " + file.string() + ": larger than 999 bytes");

  auto fifo = tmp.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  stdfs::create_directory(tmp.path() / "dir");
  struct Case {
    stdfs::path path;
    zelk::Reason reason;
  };
  using zelk::Reason;
  const Case cases[] = {{fifo, Reason::not_regular},
                        {tmp.path() / "dir", Reason::not_regular},
                        {"/dev/zero", Reason::not_regular},
                        {tmp.path() / "missing", Reason::not_found}};
  for (const Case& c : cases) {
    auto r = zfs::read_file(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().reason, c.reason) << c.path << ": " << r.error().message;
  }
  // A caller that reads a device says so, and is still held to the cap.
  auto zero = zfs::read_file("/dev/zero", {.max_bytes = 4096, .regular_only = false});
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().reason, zelk::Reason::too_large);
  auto null = zfs::read_file("/dev/null", {.regular_only = false});
  ASSERT_TRUE(null);
  EXPECT_EQ(*null, "");
}

TEST(FsLinks, FollowedAboveZelkAndOnlyOnRequestBelow) {
  TempDir tmp;
  auto outside = tmp.path() / "outside.jsonl";
  auto log = tmp.path() / "repo" / ".zelk" / "log.jsonl";
  stdfs::create_directories(log.parent_path());
  stdfs::create_symlink(outside, log);
  auto refused = zfs::append_line(log, "row");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "failed to append to " + log.string() + ": it is a symbolic link, which is not followed");
  EXPECT_EQ(refused.error().reason, zelk::Reason::link);
  EXPECT_FALSE(stdfs::exists(outside));
  // A caller that must follow the link says so.
  zfs::AppendOptions follow;
  follow.follow_links = true;
  ASSERT_TRUE(zfs::append_line(log, "row", follow));
  EXPECT_EQ(zfs::read_lines(outside).value(), std::vector<std::string>{"row"});
  EXPECT_FALSE(zfs::read_file(log));
  EXPECT_EQ(zfs::read_file(log, {.follow_links = true}).value(), "row\n");

  // A link above `.zelk` (the repository reached through one) and links outside
  // any `.zelk` are followed.
  stdfs::create_directory_symlink(tmp.path() / "repo", tmp.path() / "alias");
  ASSERT_TRUE(zfs::write_bytes(tmp.path() / "alias" / ".zelk" / "state.json", "{}"));
  EXPECT_EQ(zfs::read_file(tmp.path() / "repo" / ".zelk" / "state.json").value(), "{}");
  stdfs::create_symlink(outside, tmp.path() / "plain-link");
  EXPECT_EQ(zfs::read_file(tmp.path() / "plain-link").value(), "row\n");

  // A directory link inside `.zelk` is refused with its own name.
  stdfs::create_directories(tmp.path() / "elsewhere");
  stdfs::create_directory_symlink(tmp.path() / "elsewhere", tmp.path() / "repo" / ".zelk" / "sub");
  auto below = zfs::write_bytes(tmp.path() / "repo" / ".zelk" / "sub" / "f", "x");
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().message, "failed to write " + (tmp.path() / "repo/.zelk/sub/f").string() + ": " +
                                       (tmp.path() / "repo/.zelk/sub").string() +
                                       " is a symbolic link, which is not followed");
  EXPECT_TRUE(stdfs::is_empty(tmp.path() / "elsewhere"));
  // Reads below that link are refused the same way, also where the file
  // beyond it exists, and a missing file below a real directory is not found.
  zelk_test::write_text(tmp.path() / "elsewhere" / "g", "outside");
  for (const auto& read : {std::function<bool(const stdfs::path&)>(
                               [](const stdfs::path& p) { return zfs::read_file(p).has_value(); }),
                           std::function<bool(const stdfs::path&)>(
                               [](const stdfs::path& p) { return zfs::open_for_reading(p).has_value(); })})
    EXPECT_FALSE(read(tmp.path() / "repo" / ".zelk" / "sub" / "g"));
  auto through = zfs::read_file(tmp.path() / "repo" / ".zelk" / "sub" / "g");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().reason, zelk::Reason::link);
  EXPECT_EQ(through.error().message, "failed to read " + (tmp.path() / "repo/.zelk/sub/g").string() + ": " +
                                         (tmp.path() / "repo/.zelk/sub").string() +
                                         " is a symbolic link, which is not followed");
  auto missing = zfs::read_file(tmp.path() / "repo" / ".zelk" / "none" / "f");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().reason, zelk::Reason::not_found);

  auto plain = tmp.path() / "plain.jsonl";
  zfs::AppendOptions mode;
  mode.mode = 0600;
  ASSERT_TRUE(zfs::append_line(plain, "a", mode));
  EXPECT_EQ(mode_of(plain), 0600u);
}

// Directories under `.zelk` are made without following a planted link, also
// when `.zelk` itself is a link to an empty directory elsewhere (where a
// plain std::filesystem::create_directories would make the whole tree).
TEST(FsCreateDirectories, MadeUnderTheLinkRule) {
  TempDir tmp;
  const auto repo = tmp.path() / "repo";
  const auto outside = tmp.path() / "outside";
  stdfs::create_directories(outside);
  struct Case {
    const char* name;
    std::function<void()> plant;
    stdfs::path dir;
    std::optional<zelk::Reason> reason;  // none: made
  };
  const Case cases[] = {
      {"fresh tree", [] {}, repo / ".zelk" / "a" / "b", std::nullopt},
      {"already there", [] {}, repo / ".zelk" / "a" / "b", std::nullopt},
      {"trailing slash", [] {}, repo / ".zelk" / "c" / "", std::nullopt},
      {"`.zelk` a link out",
       [&] {
         stdfs::remove_all(repo / ".zelk");
         stdfs::create_directory_symlink(outside, repo / ".zelk");
       },
       repo / ".zelk" / "snapshots", zelk::Reason::link},
      {"a directory link out", [&] {
         stdfs::remove(repo / ".zelk");
         stdfs::create_directories(repo / ".zelk");
         stdfs::create_directory_symlink(outside, repo / ".zelk" / "d");
       },
       repo / ".zelk" / "d" / "e", zelk::Reason::link},
      {"the name itself a link out", [&] { stdfs::create_directory_symlink(outside, repo / ".zelk" / "f"); },
       repo / ".zelk" / "f", zelk::Reason::link},
      {"a file at the name", [&] { std::ofstream(repo / ".zelk" / "g") << "x"; }, repo / ".zelk" / "g",
       zelk::Reason::not_directory},
  };
  for (const Case& c : cases) {
    c.plant();
    auto made = zfs::create_directories(c.dir);
    if (!c.reason) {
      EXPECT_TRUE(made) << c.name << ": " << made.error().message;
      EXPECT_TRUE(stdfs::is_directory(c.dir)) << c.name;
    } else {
      ASSERT_FALSE(made) << c.name;
      EXPECT_EQ(made.error().reason, *c.reason) << c.name << ": " << made.error().message;
    }
    EXPECT_TRUE(stdfs::is_empty(outside)) << c.name << ": made a directory outside the repository";
  }
  // A link above `.zelk`, and one in a path without `.zelk`, are followed.
  stdfs::create_directory_symlink(outside, tmp.path() / "alias");
  ASSERT_TRUE(zfs::create_directories(tmp.path() / "alias" / ".zelk" / "h"));
  EXPECT_TRUE(stdfs::is_directory(outside / ".zelk" / "h"));
  ASSERT_TRUE(zfs::create_directories(tmp.path() / "alias" / "plain"));
}

// Every operation of this layer against every hostile entry a cloned `.zelk`
// may carry: nothing is written outside the repository, nothing hangs, and
// every read (and every write that cannot stay inside) is an error.
TEST(FsHostileZelk, EveryOperationAgainstEveryEntry) {
  enum class Want { error, ok_inside };
  struct Op {
    const char* name;
    std::function<bool(const stdfs::path& target)> run;  // true: succeeded
    bool writes;
  };
  const std::vector<Op> ops = {
      {"read_file", [](const stdfs::path& t) { return zfs::read_file(t).has_value(); }, false},
      {"read_lines", [](const stdfs::path& t) { return zfs::read_lines(t).has_value(); }, false},
      {"open_for_reading", [](const stdfs::path& t) { return zfs::open_for_reading(t).has_value(); }, false},
      {"append_line", [](const stdfs::path& t) { return zfs::append_line(t, "row").has_value(); }, true},
      {"line log append",
       [](const stdfs::path& t) {
         auto locked = zfs::LineLog(t, t.parent_path() / "side.lock").lock();
         return locked && locked->append({"row"}).has_value();
       },
       true},
      {"write_bytes", [](const stdfs::path& t) { return zfs::write_bytes(t, "data").has_value(); }, true},
      {"lock", [](const stdfs::path& t) { return zfs::FileLock::acquire(t).has_value(); }, true},
      {"remove_file", [](const stdfs::path& t) { return zfs::remove_file(t).value_or(false); }, true},
  };
  for (zelk_test::Hostile kind : zelk_test::all_hostile()) {
    for (const Op& op : ops) {
      TempDir tmp;
      const auto root = tmp.path() / "repo";
      const auto outside = tmp.path() / "outside";
      const auto target = root / ".zelk" / "logs" / "target.jsonl";
      zelk_test::plant(kind, root, target, outside);
      const auto before = zelk_test::snapshot(outside);
      const int code = zelk_test::run_bounded([&] { return op.run(target) ? 0 : 1; });
      const std::string where = fmt::format("{} against {}", op.name, zelk_test::hostile_name(kind));
      ASSERT_NE(code, -1) << where << ": hung or crashed";
      EXPECT_EQ(zelk_test::snapshot(outside), before) << where << ": wrote outside the repository";
      // What may succeed: a write that replaces or removes the entry itself
      // inside the repository (a link or a FIFO), an append to or a lock of
      // the sparse file, which is a regular file of the repository, and opening it.
      Want want = Want::error;
      if (op.writes && kind == zelk_test::Hostile::sparse_2gb) want = Want::ok_inside;
      // Opening takes no size limit: the reader of pieces sets its own.
      if (std::string_view(op.name) == "open_for_reading" && kind == zelk_test::Hostile::sparse_2gb)
        want = Want::ok_inside;
      if ((std::string_view(op.name) == "write_bytes" || std::string_view(op.name) == "remove_file") &&
          (kind == zelk_test::Hostile::link_out || kind == zelk_test::Hostile::dangling_link_out ||
           kind == zelk_test::Hostile::link_to_dev_zero || kind == zelk_test::Hostile::fifo))
        want = Want::ok_inside;
      EXPECT_EQ(code == 0, want == Want::ok_inside) << where;
    }
  }
}

// The system's calls stop at a NUL byte: "in.txt\0/../../outside/secret"
// would be checked as one path and opened as "in.txt". Every operation
// refuses such a path and touches nothing.
TEST(FsPaths, ANulBytePathIsRefusedByEveryOperation) {
  TempDir tmp;
  const auto root = tmp.path() / "repo";
  zelk_test::write_text(root / "in.txt", "inside");
  zelk_test::write_text(tmp.path() / "outside" / "secret", "secret");
  const stdfs::path bad = root / (std::string("in.txt") + '\0' + "/../../outside/secret");
  const stdfs::path bad_zelk = root / ".zelk" / (std::string("log") + '\0' + "x.jsonl");
  struct Op {
    const char* name;
    std::function<zelk::Result<void>(const stdfs::path&)> run;
  };
  auto drop = [](auto r) -> zelk::Result<void> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  const Op ops[] = {
      {"read_file", [&](const stdfs::path& p) { return drop(zfs::read_file(p)); }},
      {"read_lines", [&](const stdfs::path& p) { return drop(zfs::read_lines(p)); }},
      {"open_for_reading", [&](const stdfs::path& p) { return drop(zfs::open_for_reading(p)); }},
      {"write_bytes", [](const stdfs::path& p) { return zfs::write_bytes(p, "x"); }},
      {"append_line", [](const stdfs::path& p) { return zfs::append_line(p, "x"); }},
      {"create_directories", [](const stdfs::path& p) { return zfs::create_directories(p); }},
      {"remove_file", [&](const stdfs::path& p) { return drop(zfs::remove_file(p)); }},
      {"lock", [&](const stdfs::path& p) { return drop(zfs::FileLock::acquire(p)); }},
      {"rewrite_lines",
       [&](const stdfs::path& p) { return drop(zfs::rewrite_lines(p, [](const auto& l) { return l; })); }},
  };
  for (const Op& op : ops) {
    for (const stdfs::path& p : {bad, bad_zelk}) {
      auto r = op.run(p);
      ASSERT_FALSE(r) << op.name;
      EXPECT_EQ(r.error().reason, zelk::Reason::invalid_path) << op.name << ": " << r.error().message;
      EXPECT_EQ(r.error().message.find('\0'), std::string::npos) << op.name;
    }
  }
  EXPECT_EQ(zelk_test::read_text(root / "in.txt"), "inside");
  EXPECT_EQ(zelk_test::read_text(tmp.path() / "outside" / "secret"), "secret");
  EXPECT_FALSE(stdfs::exists(root / ".zelk"));
  EXPECT_EQ(entries(root), 1u);
}

// A path in normal form is cut at its separators, any other is normalised first: each spelling
// of one place meets the link rule the same way, for reads and writes alike.
TEST(FsPaths, EverySpellingOfAPlaceMeetsTheSameLinkRule) {
  TempDir tmp;
  const stdfs::path repo = tmp.path() / "repo";
  zelk_test::write_text(repo / ".zelk" / "state.json", "{}");
  zelk_test::write_text(repo / "plain" / "f", "plain");
  zelk_test::write_text(tmp.path() / "elsewhere" / "g", "outside");
  stdfs::create_directory_symlink(tmp.path() / "elsewhere", repo / ".zelk" / "sub");
  stdfs::create_symlink(tmp.path() / "elsewhere" / "g", repo / ".zelk" / "leaf");
  stdfs::create_directory_symlink(tmp.path() / "elsewhere", repo / "followed");
  const std::string r = repo.string();
  const std::string rel = stdfs::relative(repo, stdfs::current_path()).string();
  struct Case {
    std::string path;
    std::optional<std::string> read;  // the bytes read, or nothing for a refused link
  };
  const Case cases[] = {
      {r + "/.zelk/state.json", "{}"},
      {r + "/./.zelk/state.json", "{}"},
      {r + "//.zelk//state.json", "{}"},
      {r + "/plain/../.zelk/state.json", "{}"},
      {rel + "/.zelk/state.json", "{}"},
      {"./" + rel + "/.zelk/state.json", "{}"},
      {r + "/plain/f", "plain"},
      {r + "/plain/./f", "plain"},
      {r + "/followed/g", "outside"},
      {r + "/followed/../followed/g", "outside"},
      {r + "/.zelk/sub/g", std::nullopt},
      {r + "/./.zelk/sub/g", std::nullopt},
      {r + "/.zelk//sub/g", std::nullopt},
      {rel + "/.zelk/sub/g", std::nullopt},
      {r + "/.zelk/leaf", std::nullopt},
      {r + "/plain/../.zelk/leaf", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = zfs::read_file(c.path);
    if (c.read) {
      ASSERT_TRUE(got) << c.path << ": " << got.error().message;
      EXPECT_EQ(*got, *c.read) << c.path;
    } else {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error().reason, zelk::Reason::link) << c.path << ": " << got.error().message;
      // A write below a linked directory is refused too (one at a link's own name replaces it).
      if (c.path.find("/sub/") == std::string::npos) continue;
      auto written = zfs::write_bytes(c.path, "x");
      ASSERT_FALSE(written) << c.path;
      EXPECT_EQ(written.error().reason, zelk::Reason::link) << c.path << ": " << written.error().message;
    }
  }
  EXPECT_EQ(zelk_test::read_text(tmp.path() / "elsewhere" / "g"), "outside");
  for (const std::string& bad : {r + "/.zelk/", r + "/.zelk/.", r + "/.zelk/state.json/.."})
    EXPECT_EQ(zfs::read_file(bad).error().message, "failed to read " + bad + ": not a file path") << bad;
}

TEST(FsRemoveFile, RemovesTheEntryAndSaysWhetherOneWasThere) {
  TempDir tmp;
  const auto file = tmp.path() / ".zelk" / "tasks" / "T-1.json";
  EXPECT_EQ(zfs::remove_file(file), false) << "no directory";
  ASSERT_TRUE(zfs::write_bytes(file, "{}"));
  EXPECT_EQ(zfs::remove_file(file), true);
  EXPECT_FALSE(stdfs::exists(file));
  EXPECT_EQ(zfs::remove_file(file), false) << "already gone";
  stdfs::create_directories(file);
  auto dir = zfs::remove_file(file);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().reason, zelk::Reason::not_regular);
  EXPECT_TRUE(stdfs::is_directory(file));
}

TEST(FsLines, ConcurrentAppendsStayWhole) {
  TempDir tmp;
  auto log = tmp.path() / "big.jsonl";
  constexpr int kThreads = 8, kLines = 100, kSize = 16 * 1024;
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
  ASSERT_TRUE(zelk_test::wait_for_flock_waiters(path));
  EXPECT_FALSE(got.load());
  s2->reset();
  s1 = zfs::FileLock::acquire(tmp.path() / "other.lock");  // the shared lock is dropped
  waiter.join();
  EXPECT_TRUE(got.load());
}

TEST(FsEnv, Variables) {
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
}

TEST(FsEnv, TheOneHomeRule) {
  struct Case {
    std::optional<std::string> home, profile;
    std::optional<stdfs::path> want;
  };
  const Case cases[] = {
      {"/home/ana", "/profile", "/home/ana"},
      {std::nullopt, "/profile", "/profile"},
      {"", "/profile", "/profile"},           // an empty HOME counts as unset
      {"/home/\xff", "/profile", "/profile"},  // a HOME that is not UTF-8
      {"", "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zfs::home_from(c.home, c.profile), c.want) << c.home.value_or("(unset)");
  }
  ScopedEnv home("HOME", "/tmp/some-home");
  ScopedEnv profile("USERPROFILE", std::nullopt);
  EXPECT_EQ(zfs::home_dir(), stdfs::path("/tmp/some-home"));
  ScopedEnv empty("HOME", "");
  EXPECT_EQ(zfs::home_dir(), std::nullopt);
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
