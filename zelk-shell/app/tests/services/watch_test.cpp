#include <atomic>
#include <fstream>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "body_call.hpp"
#include "change_warm/change_warm.hpp"
#include "cmd_watcher/cmd_watcher.hpp"

namespace zelk_shell::services_test {
namespace {

namespace stdfs = std::filesystem;
using zelk::Json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A plain write in place, as an editor's save or a build does.
void put(const stdfs::path& path, const std::string& text) { std::ofstream(path) << text; }

// Records every event; a test waits for the one it expects.
class Sink final : public zelk_agents::EventSink {
 public:
  bool emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex);
    seen.push_back({event, payload});
    cv.notify_all();
    return true;
  }
  // The payloads up to and including the first whose path ends with `tail`.
  std::vector<Json> until(const std::string& tail) {
    std::unique_lock lock(mutex);
    std::vector<Json> out;
    const bool found = cv.wait_for(lock, 60s, [&] {
      out.clear();
      for (const auto& [name, p] : seen) {
        out.push_back(p);
        const std::string path = p["path"];
        if (path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0) return true;
      }
      return false;
    });
    EXPECT_TRUE(found) << "no event for " << tail;
    seen.clear();
    return out;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::string, Json>> seen;
};

TEST(RepoWatcher, TheIgnoreListIsWholePathSubstringsAndSuffixes) {
  for (const char* p : {"/r/.git/index", "/r/a/node_modules/x", "/r/target/debug/a", "/r/.zelk/intent_log.jsonl",
                        "/r/.zelk/intent_log.jsonl.bak", "/r/.zelk/sentinel/s", "/r/a.swp", "/r/a~", "/r/x.DS_Store",
                        "/r/.next/x", "/r/.cache/y", "/r/pgdata/z", "/r/.turbo/t"})
    EXPECT_TRUE(cmd_watcher::is_ignored(p)) << p;
  for (const char* p : {"/r/.git", "/r/a.swap", "/r/targets/x", "", "/r/src/main.rs", "/r/.zelk/intent.json"})
    EXPECT_FALSE(cmd_watcher::is_ignored(p)) << p;
}

TEST(RepoWatcher, OneEventPerPathEvery200msAndOldEntriesPruned) {
  cmd_watcher::RateLimit limit;
  const auto t = Clock::now();
  EXPECT_TRUE(limit.admit("/a", t));
  EXPECT_FALSE(limit.admit("/a", t + 150ms));
  EXPECT_TRUE(limit.admit("/b", t + 150ms));
  EXPECT_TRUE(limit.admit("/a", t + 200ms));
  EXPECT_FALSE(limit.admit("/a", t + 399ms));  // counted from the last event, not the last change
  for (int i = 0; i < 8200; ++i) ASSERT_TRUE(limit.admit("/many/" + std::to_string(i), t + 300ms));
  EXPECT_TRUE(limit.admit("/late", t + 6s));
  EXPECT_LE(limit.size(), 2u);

  Sink sink;
  cmd_watcher::RateLimit fresh;
  cmd_watcher::handle({fs_watch::Kind::modify, {"/r/old", "/r/.git/HEAD", std::string("/r/\xff")}}, fresh, &sink, t);
  cmd_watcher::handle({fs_watch::Kind::access, {"/r/read"}}, fresh, &sink, t);
  ASSERT_EQ(sink.seen.size(), 3u);
  EXPECT_EQ(sink.seen[0].second, (Json{{"path", "/r/old"}, {"kind", "modify"}}));
  EXPECT_EQ(sink.seen[1].second["path"], "/r/\xef\xbf\xbd");
  EXPECT_EQ(sink.seen[2].second, (Json{{"path", "/r/read"}, {"kind", "other"}}));
  EXPECT_EQ(sink.seen[0].first, "fs:changed");
}

TEST(RepoWatcher, ChangesUnderTheFolderReachThePageUntilUnwatched) {
  zelk_test::TempDir dir;
  auto sink = std::make_shared<Sink>();
  cmd_watcher::WatcherRegistry registry;
  const std::string root = dir.path().string();
  EXPECT_EQ(registry.watch(root + "/missing", sink).error().message, "not a directory: " + root + "/missing");
  zelk_test::write_text(dir / "plain", "");
  EXPECT_EQ(registry.watch(root + "/plain", sink).error().message, "not a directory: " + root + "/plain");
  stdfs::create_directories(dir / "node_modules" / "pkg");
  stdfs::create_directories(dir / "src");
  ASSERT_TRUE(registry.watch(root, sink));
  ASSERT_TRUE(registry.watch(root, sink));  // the same text: still one watcher

  // Ignored files come first; events arrive in order, so none of them was
  // reported if the first event seen is the file that counts.
  put(dir / "node_modules" / "pkg" / "index.js", "x");
  put(dir / "notes.swp", "x");
  put(dir / "src" / "main.rs", "fn main() {}");
  auto events = sink->until("src/main.rs");
  ASSERT_EQ(events.size(), 1u) << Json(events).dump();
  EXPECT_EQ(events[0], (Json{{"path", root + "/src/main.rs"}, {"kind", "create"}}));

  // A folder made later is watched too.
  stdfs::create_directories(dir / "later");
  sink->until("/later");
  put(dir / "later" / "file.txt", "x");
  EXPECT_EQ(sink->until("later/file.txt").back()["kind"], "create");

  registry.unwatch(root);
  registry.unwatch(root + "/never");
  put(dir / "after.txt", "x");
  EXPECT_EQ(sink->count(), 0u);  // the watcher's thread has ended
}

// The prewarm seam: each call recorded, a test waits for the next.
struct Warms {
  void add(const std::string& root, const std::string& rev) {
    std::lock_guard lock(mutex);
    calls.emplace_back(root, rev);
    cv.notify_all();
  }
  std::pair<std::string, std::string> next() {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(cv.wait_for(lock, 60s, [&] { return calls.size() > taken; })) << "no warm";
    return calls.size() > taken ? calls[taken++] : std::pair<std::string, std::string>{};
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> calls;
  std::size_t taken = 0;
};

TEST(CommitWatcher, EveryMoveOfHeadWarmsTheNewCommitOnce) {
  zelk_test::GitRepo repo;
  repo.write("a.txt", "1\n");
  repo.git({"add", "."});
  repo.git({"commit", "-qm", "one"});
  Warms warms;
  std::atomic<std::int64_t> ms{0};
  change_warm::CommitWatchRegistry registry(
      [&](const std::string& root, const std::string& rev) { warms.add(root, rev); },
      [](std::function<void()> task) { task(); }, [&] { return Clock::time_point(std::chrono::milliseconds(ms.load())); });
  const std::string root = repo.root().string();
  ASSERT_TRUE(registry.watch(root));
  EXPECT_EQ(warms.next(), std::make_pair(root, repo.git({"rev-parse", "HEAD"})));
  ASSERT_TRUE(registry.watch(root));  // watched already: no second initial warm

  auto step = [&](const std::vector<std::vector<std::string>>& commands) {
    ms += 1000;  // past the 400 ms window
    for (const auto& c : commands) repo.git(c);
    return warms.next();
  };
  // Each move of HEAD, and the commit it was warmed for.
  auto warmed_after = [&](const std::vector<std::vector<std::string>>& commands) {
    const std::string rev = step(commands).second;
    EXPECT_EQ(rev, repo.git({"rev-parse", "HEAD"})) << commands.front().front();
  };
  repo.write("a.txt", "2\n");
  warmed_after({{"commit", "-qam", "two"}});
  warmed_after({{"commit", "-q", "--amend", "-m", "two again"}});
  warmed_after({{"checkout", "-q", "-b", "side", "HEAD~1"}});
  repo.write("b.txt", "b\n");
  warmed_after({{"add", "b.txt"}, {"commit", "-qm", "side"}});
  warmed_after({{"reset", "-q", "--hard", "HEAD~1"}});

  // Files a fetch writes start nothing; the next real move is warmed alone.
  const std::size_t before = warms.count();
  ms += 1000;
  zelk_test::write_text(repo.root() / ".git" / "FETCH_HEAD", "x\n");
  zelk_test::write_text(repo.root() / ".git" / "ORIG_HEAD", "x\n");
  repo.write("c.txt", "c\n");
  warmed_after({{"add", "c.txt"}, {"commit", "-qm", "c"}});
  EXPECT_EQ(warms.count(), before + 1);

  // A linked worktree is watched for its own HEAD.
  const stdfs::path linked = repo.outside() / "linked";
  repo.git({"worktree", "add", "-q", "-b", "wt", linked.string()});
  ASSERT_TRUE(registry.watch(linked.string()));
  EXPECT_EQ(warms.next().first, linked.string());
  zelk_test::write_text(linked / "w.txt", "w\n");
  ms += 1000;
  zelk_test::git(linked, {"add", "w.txt"});
  zelk_test::git(linked, {"commit", "-qm", "in the worktree"});
  const auto in_linked = warms.next();
  EXPECT_EQ(in_linked, std::make_pair(linked.string(), zelk_test::chomp(zelk_test::git(linked, {"rev-parse", "HEAD"}).out)));

  registry.unwatch(root);
  registry.unwatch(linked.string());
  ASSERT_TRUE(registry.watch(root));  // a fresh watch warms an unchanged HEAD again
  const std::string again = warms.next().second;
  EXPECT_EQ(again, repo.git({"rev-parse", "HEAD"}));
  registry.unwatch(root);
}

TEST(CommitWatcher, OnlyHeadTriggersAndOnlyGitFoldersAreWatched) {
  using fs_watch::Event;
  EXPECT_TRUE(change_warm::triggers(Event{fs_watch::Kind::modify, {"/r/.git/logs/HEAD"}}));
  EXPECT_TRUE(change_warm::triggers(Event{fs_watch::Kind::create, {"/r/.git/index", "/r/.git/HEAD.lock"}}));
  for (const char* p : {"/r/.git/ORIG_HEAD", "/r/.git/FETCH_HEAD", "/r/.git/head", "/r/.git/index"})
    EXPECT_FALSE(change_warm::triggers(Event{fs_watch::Kind::modify, {p}})) << p;

  zelk_test::TempDir plain;
  Warms warms;
  change_warm::CommitWatchRegistry registry([&](const std::string& r, const std::string& v) { warms.add(r, v); },
                                            [](std::function<void()> task) { task(); });
  ASSERT_TRUE(registry.watch(plain.path().string()));
  EXPECT_FALSE(registry.watching(plain.path().string()));  // not a repository: nothing registered
  EXPECT_EQ(registry.watch((plain / "missing").string()).error().message, "not a directory: " + (plain / "missing").string());
  zelk_test::git_init(plain.path());
  ASSERT_TRUE(registry.watch(plain.path().string()));
  EXPECT_TRUE(registry.watching(plain.path().string()));
  EXPECT_EQ(warms.count(), 0u);  // no commit yet: HEAD names nothing to warm
  registry.unwatch(plain.path().string());
}

}  // namespace
}  // namespace zelk_shell::services_test
