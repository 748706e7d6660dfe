/*
 * Tests the collaboration loops against real files in temporary checkouts, with the cloud replaced
 * by an in-memory transport. A second session in its own directory plays the teammate and produces
 * genuine updates, which the tests hand to the fake cloud as operations. After a round they check
 * the files, the stored cursor and what was pushed. Settle times are tested with made-up time
 * points, while the push loop runs on a real thread and is observed through a condition variable.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "live/crdt_daemon/crdt_daemon.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace cd = zelk::crdt_daemon;
namespace crdt = zelk::crdt;
namespace stdfs = std::filesystem;

// A cloud that hands out the operations a test gives and records pushes.
struct FakeTransport : zelk::transport::LiveTransport {
  std::vector<crdt::PulledOp> ops;
  std::int64_t cursor = 0;
  std::vector<std::int64_t> asked;
  std::vector<crdt::CrdtUpdate> pushed;
  zelk::Result<void> push_crdt(std::string_view, const crdt::CrdtUpdate& u) override {
    pushed.push_back(u);
    return {};
  }
  zelk::Result<crdt::Pulled> pull_crdt(std::string_view, std::int64_t since) override {
    // The same operations and cursor come back whatever was asked for, so a test that wants an
    // empty second round must clear ops itself. The asked values are kept to show which cursor
    // each pull started from.
    asked.push_back(since);
    return crdt::Pulled{ops, cursor};
  }
  zelk::Result<void> push_awareness(const std::vector<zelk::radar::Event>&) override { return {}; }
  zelk::Result<zelk::transport::AwarenessPulled> pull_awareness(std::int64_t) override { return zelk::fail("unused"); }
};

zelk::repo::Context at(const stdfs::path& dir) {
  zelk::repo::Context c;
  c.cwd = dir;
  return c;
}

TEST(CrdtDaemon, PulledPathsStayInsideTheCheckout) {
  zelk_test::TempDir dir, outside;
  stdfs::create_directories(dir / "src");
  // One link is a folder leading out of the checkout, the other a file link whose target does not
  // exist. Both must be refused, so the check cannot depend on the target.
  stdfs::create_symlink(outside.path(), dir / "out");
  stdfs::create_symlink(outside / "x.txt", dir / "src/link.txt");
  const auto ctx = at(dir.path());
  // src/./a.txt would stay inside the checkout but is refused as well: a dot part is never
  // accepted, which leaves one spelling for a path.
  for (const std::string refused : {"", "../x.txt", "/etc/passwd", ".git/config", ".zelk/policy.toml", "src/../../x",
                                    "out/x.txt", "src/link.txt", "config/.env", "src/./a.txt"}) {
    EXPECT_FALSE(cd::pull_target(ctx, refused)) << refused;
  }
  EXPECT_EQ(cd::pull_target(ctx, "src/a.txt"), dir / "src/a.txt");
}

TEST(CrdtDaemon, APullRoundWritesMergedTextAndKeepsASettlingSave) {
  zelk_test::TempDir here, there;
  stdfs::create_directories(here / "src");
  crdt::CrdtSession local(at(here.path())), peer(at(there.path()));
  // Both start from the same text.
  auto seed = peer.ingest_disk("main", "src/a.txt", "one\ntwo\n");
  // This changes only the document, not the disk, so the matching file is written by hand on the
  // next line.
  ASSERT_TRUE(local.apply_inbound("main", "src/a.txt", seed->update_b64));
  zelk_test::write_file(here / "src/a.txt", "one\ntwo\n");
  // A teammate edits the end; here the user saves a change at the start that has not settled yet.
  auto theirs = peer.ingest_disk("main", "src/a.txt", "one\ntwo\nthree\n");
  zelk_test::write_file(here / "src/a.txt", "zero\none\ntwo\n");
  zelk_test::write_file(here / ".zelk/live/crdt_pending", "ws");

  FakeTransport cloud;
  cloud.cursor = 10;
  // Only the first operation can succeed. The second climbs out, the third has a valid path but an
  // undecodable update, and the fourth has a good update but no parent folder, which gives one
  // applied and three skipped.
  cloud.ops = {{1, "d", theirs->update_b64, "file", "src/a.txt", std::nullopt},
               {2, "d", theirs->update_b64, "file", "../escape.txt", std::nullopt},
               {3, "d", "not base64", "file", "src/b.txt", std::nullopt},
               {4, "d", theirs->update_b64, "file", "nodir/c.txt", std::nullopt}};
  const auto ctx = at(here.path());
  auto round = cd::pull_round(ctx, local, cloud);
  EXPECT_FALSE(round.error);
  EXPECT_EQ(round.applied, 1u);
  EXPECT_EQ(round.skipped, 3u);
  EXPECT_EQ(round.pushed, 1u) << "the settling save was taken in and sent";
  // The local line at the start and the teammate's line at the end are both present. Had the
  // merged text been written without first taking in the disk text, "zero" would be lost.
  EXPECT_EQ(zelk_test::read_text(here / "src/a.txt"), "zero\none\ntwo\nthree\n");
  EXPECT_FALSE(stdfs::exists(there / "escape.txt"));
  EXPECT_FALSE(stdfs::exists(here / "nodir"));
  EXPECT_FALSE(stdfs::exists(here / ".zelk/live/crdt_pending"));
  EXPECT_EQ(crdt::load_cursors(here.path()).by_branch.at("main"), 10);

  // The teammate gets the local save and ends with the same bytes.
  ASSERT_EQ(cloud.pushed.size(), 1u);
  EXPECT_EQ(peer.apply_inbound("main", "src/a.txt", cloud.pushed[0].update_b64), "zero\none\ntwo\nthree\n");

  // A smaller cursor from the server is not stored; the next ask uses the stored one.
  cloud.ops.clear();
  cloud.cursor = 5;
  EXPECT_EQ(cd::pull_round(ctx, local, cloud).cursor, 10);
  // The first pull had no stored cursor and asked from 0; the second asked from the stored 10.
  EXPECT_EQ(cloud.asked, (std::vector<std::int64_t>{0, 10}));
  EXPECT_EQ(crdt::load_cursors(here.path()).by_branch.at("main"), 10);
}

TEST(CrdtDaemon, PushSendsASettledFileOnceAndNotAPulledEcho) {
  zelk_test::TempDir dir;
  crdt::CrdtSession session(at(dir.path()));
  FakeTransport cloud;
  zelk_test::write_file(dir / "a.txt", "v1");
  EXPECT_TRUE(cd::push_path(at(dir.path()), session, cloud, "a.txt"));
  // The session already holds v1, so no update arises and the transport is not called.
  EXPECT_FALSE(cd::push_path(at(dir.path()), session, cloud, "a.txt")) << "unchanged text pushes nothing";
  EXPECT_FALSE(cd::push_path(at(dir.path()), session, cloud, "gone.txt"));
  EXPECT_EQ(cloud.pushed.size(), 1u);

  cd::SettleQueue queue;
  const auto t = cd::SettleQueue::Clock::now();
  // The time is passed in, so no sleeping is needed. The second note moves the start to 100 ms: at
  // 550 ms the file has been quiet for only 450 of the 500 ms, and at 600 ms it is due exactly.
  queue.note("a.txt", t);
  queue.note("a.txt", t + std::chrono::milliseconds(100));
  EXPECT_TRUE(queue.take_settled(t + std::chrono::milliseconds(550)).empty());
  EXPECT_EQ(queue.take_settled(t + std::chrono::milliseconds(600)), (std::vector<std::string>{"a.txt"}));
  EXPECT_TRUE(queue.empty());
}

TEST(CrdtDaemon, ThePushLoopSendsEachSettledFileOnce) {
  zelk_test::TempDir dir;
  crdt::CrdtSession session(at(dir.path()));
  // push_crdt runs on the loop's thread while the test waits on its own, so the recorded paths are
  // guarded by a mutex and each push is announced.
  struct Recording final : FakeTransport {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> paths;
    zelk::Result<void> push_crdt(std::string_view, const crdt::CrdtUpdate& u) override {
      {
        std::lock_guard lock(mutex);
        paths.push_back(u.file_path);
      }
      changed.notify_all();
      return {};
    }
  } cloud;
  cd::PathChannel channel;
  auto running = std::make_shared<std::atomic<bool>>(true);
  std::thread loop([&] { cd::push_loop(at(dir.path()), session, cloud, channel, running, std::chrono::milliseconds(20)); });
  // The file must exist before its path is announced, because the loop reads it from disk after
  // the settle time.
  zelk_test::write_file(dir / "a.txt", "one");
  zelk_test::write_file(dir / "node_modules/x.js", "skip");
  for (int i = 0; i < 5; ++i) channel.push("a.txt");  // a burst of saves
  channel.push("node_modules/x.js");
  // This path is eligible and does enter the queue, but with no file to read it is given up
  // without a push.
  channel.push("gone.txt");
  {
    std::unique_lock lock(cloud.mutex);
    // The 30 seconds are only an upper bound for a slow machine; the wait ends with the first
    // recorded push.
    ASSERT_TRUE(cloud.changed.wait_for(lock, std::chrono::seconds(30), [&] { return !cloud.paths.empty(); }));
  }
  // Written only after the first push was seen, which fixes the order expected at the end.
  zelk_test::write_file(dir / "b.txt", "two");
  channel.push("b.txt");
  {
    std::unique_lock lock(cloud.mutex);
    ASSERT_TRUE(cloud.changed.wait_for(lock, std::chrono::seconds(30), [&] { return cloud.paths.size() >= 2; }));
  }
  running->store(false);
  // After the join no other thread touches the paths, so they are read without the lock.
  loop.join();
  EXPECT_EQ(cloud.paths, (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST(CrdtDaemon, TheModeSwitchAndTheStatus) {
  zelk_test::TempDir dir;
  auto ctx = at(dir.path());
  EXPECT_FALSE(cd::live_crdt_enabled(ctx));
  // The variable is compared as exact text: neither a leading zero or space nor a word such as
  // true switches the mode on.
  for (const std::string value : {"true", "01", " 1", ""}) {
    ctx.env["ZELK_LIVE_CRDT"] = value;
    EXPECT_FALSE(cd::live_crdt_enabled(ctx)) << value;
  }
  ctx.env["ZELK_LIVE_CRDT"] = "1";
  EXPECT_TRUE(cd::live_crdt_enabled(ctx));
  // With the variable gone, only the marker can switch the mode on in the checks that follow.
  ctx.env.clear();
  ASSERT_TRUE(cd::set_crdt_enabled(dir.path(), true));
  EXPECT_EQ(zelk_test::read_text(dir / ".zelk/live/crdt_enabled"), "1");
  EXPECT_TRUE(cd::live_crdt_enabled(ctx));
  ASSERT_TRUE(cd::set_crdt_enabled(dir.path(), false));
  EXPECT_TRUE(cd::set_crdt_enabled(dir.path(), false)) << "switching off twice is fine";
  EXPECT_FALSE(cd::live_crdt_enabled(ctx));
  // The temporary directory is no git repository, so the fallback name is used.
  EXPECT_EQ(cd::current_branch(ctx), "main");

  std::ostringstream out;
  cd::print_status(ctx, out);
  EXPECT_EQ(out.str(), "{\n  \"by_branch\": {}\n}\n");
  // From the outside in, the braces build the cursors struct, its map and one branch entry.
  ASSERT_TRUE(crdt::save_cursors(dir.path(), {{{"main", 4}}}));
  std::ostringstream again;
  cd::print_status(ctx, again);
  EXPECT_EQ(again.str(), "{\n  \"by_branch\": {\n    \"main\": 4\n  }\n}\n");
}

}  // namespace
