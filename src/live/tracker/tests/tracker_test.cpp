/*
 * Feeds saved files to the continuous tracker in a real git repository and checks the live events,
 * snapshots and checkpoint notes that result. Files go straight to handle_file, with no watcher
 * and no waiting, so effects can be checked as soon as save() returns. Further tests cover what
 * must leave no trace, the reading of the intent log and the environment switches.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>

#include "code/checkpoint/store.hpp"
#include "code/snapshot/snapshot.hpp"
#include "live/live_events/live_events.hpp"
#include "live/buffer/buffer.hpp"
#include "live/tracker/tracker.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace tr = zelk::tracker;
namespace le = zelk::live_events;
namespace stdfs = std::filesystem;

struct Tracked {
  zelk_test::GitRepo repo;
  zelk::repo::Context ctx;
  std::ostringstream out, err;
  std::optional<tr::ContinuousTracker> tracker;
  // The commit gives HEAD something to point at; without it there would be no commit to carry a
  // checkpoint note.
  explicit Tracked(bool live) {
    repo.write("README", "x\n");
    repo.git({"add", "README"});
    repo.git({"commit", "-qm", "init"});
    ctx.cwd = stdfs::canonical(repo.root());
    ctx.home = repo.home();
    ctx.env["USER"] = "me";
    auto parser = zelk::parser::SemanticParser::create();
    EXPECT_TRUE(parser);
    tracker.emplace(ctx, std::move(*parser), live, out, err);
  }
  void save(const std::string& rel, const std::string& text) {
    repo.write(rel, text);
    tracker->handle_file(ctx.cwd / rel);
  }
  std::vector<le::LiveEvent> events() const { return zelk::buffer::recent(ctx.cwd, 100); }
  std::size_t snapshots(const std::string& rel) const {
    return zelk::snapshot::SnapshotStore::snapshots_for_file_at(ctx.cwd, rel).size();
  }
};

std::vector<std::pair<std::string, le::ChangeType>> changes_of(const le::LiveEvent& e) {
  std::vector<std::pair<std::string, le::ChangeType>> out;
  for (const auto& c : e.changes) out.push_back({c.name, c.change_type});
  return out;
}

TEST(Tracker, SavesBecomeLiveEventsSnapshotsAndNotes) {
  Tracked t(true);
  t.save("src/a.rs", "fn one() { 1 }\nfn two() { 2 }\n");
  auto ev = t.events();
  ASSERT_EQ(ev.size(), 1u);
  using CT = le::ChangeType;
  // Functions of a file seen for the first time count as added, which the tracker asks of its
  // cache in live mode.
  EXPECT_EQ(changes_of(ev[0]), (std::vector<std::pair<std::string, CT>>{{"one", CT::added}, {"two", CT::added}}));
  EXPECT_EQ(ev[0].file_path, "src/a.rs");
  EXPECT_EQ(ev[0].user, "me");
  EXPECT_NE(t.out.str().find("  [Live] 2 changes: +function_item one, +function_item two\n"), std::string::npos) << t.out.str();
  // The same content again: a snapshot and a note, no event.
  t.save("src/a.rs", "fn one() { 1 }\nfn two() { 2 }\n");
  EXPECT_EQ(t.events().size(), 1u);
  EXPECT_EQ(t.snapshots("src/a.rs"), 2u);
  t.save("src/a.rs", "fn one() { 10 }\nfn three() {}\n");
  ev = t.events();
  ASSERT_EQ(ev.size(), 2u);
  // The second save changed the body of "one", brought "three" and lost "two". The deletion is
  // listed after the functions the file still has.
  EXPECT_EQ(changes_of(ev[1]), (std::vector<std::pair<std::string, CT>>{{"one", CT::modified}, {"three", CT::added},
                                                                        {"two", CT::deleted}}));
  EXPECT_TRUE(ev[1].changes[0].old_hash && ev[1].changes[0].new_hash);
  auto dirty = zelk::json::parse(zelk_test::read_text(t.ctx.cwd / ".zelk/live/dirty_functions.json")).value();
  EXPECT_TRUE(dirty.contains("src/a.rs::three"));

  auto store = zelk::checkpoint::CheckpointStore::open(t.ctx.cwd);
  ASSERT_TRUE(store);
  auto note = store->checkpoint_for_commit("HEAD");
  ASSERT_TRUE(note);
  // The two nodes are "one" and "three" of the last save. With no intent logged the text takes its
  // plain form.
  EXPECT_EQ(note->intent, "Auto-save: tracked 2 semantic nodes.");
  EXPECT_EQ(note->agent_id, "Zelk Continuous Daemon");
}

TEST(Tracker, TheCommitsOwnCheckpointSurvivesSaves) {
  Tracked t(false);
  auto store = zelk::checkpoint::CheckpointStore::open(t.ctx.cwd);
  ASSERT_TRUE(store);
  zelk::checkpoint::CheckpointData mine;
  mine.id = "c0ffee00-0000-4000-8000-000000000000";
  mine.agent_id = "claude";
  mine.intent = "Add the parser";
  mine.timestamp = 1;
  // Puts a checkpoint that is no auto-save on HEAD before the first save, which then has to leave
  // it alone.
  ASSERT_TRUE(store->commit_direct(mine));
  t.save("a.py", "def a():\n    return 1\n");
  EXPECT_EQ(store->checkpoint_for_commit("HEAD")->intent, "Add the parser");
  EXPECT_TRUE(t.events().empty()) << "plain mode writes no event";
  EXPECT_EQ(t.snapshots("a.py"), 1u);
}

TEST(Tracker, WhatIsNeverTracked) {
  Tracked t(true);
  zelk_test::TempDir outside;
  zelk_test::write_text(outside.path() / "secret.rs", "fn key() {}\n");
  // The link lies inside the checkout but its text does not; following it would copy outside
  // content into the snapshots.
  stdfs::create_symlink(outside.path() / "secret.rs", t.ctx.cwd / "link.rs");
  t.tracker->handle_file(t.ctx.cwd / "link.rs");
  ASSERT_EQ(::mkfifo((t.ctx.cwd / "pipe.rs").c_str(), 0644), 0);
  t.tracker->handle_file(t.ctx.cwd / "pipe.rs");  // must not block
  // Directories are matched as pieces of the path: ".github" contains ".git" and "rebuild/"
  // contains "build/". "Main.RS" fails because endings are compared with their case.
  t.save(".github/x.rs", "fn x() {}\n");
  t.save("rebuild/x.rs", "fn x() {}\n");
  t.save("Main.RS", "fn x() {}\n");
  t.repo.write(".git/index.lock", "");
  t.save("busy.rs", "fn x() {}\n");
  stdfs::remove(t.ctx.cwd / ".git/index.lock");
  t.repo.write(".zelk/live/pull_in_progress", "1");
  t.save("pulled.rs", "fn x() {}\n");
  stdfs::remove(t.ctx.cwd / ".zelk/live/pull_in_progress");
  for (const auto& e : t.events()) ADD_FAILURE() << "tracked: " << e.file_path;
  for (const char* f : {"link.rs", "pipe.rs", "busy.rs", "pulled.rs", "Main.RS"}) EXPECT_EQ(t.snapshots(f), 0u) << f;
  // The counter-check: with the lock and the pull marker removed, a save is tracked again, so the
  // silence above was not caused by a leftover marker.
  t.save("m.mts", "function m() { return 1 }\n");
  ASSERT_EQ(t.events().size(), 1u) << ".mts is TypeScript";
}

TEST(Tracker, IntentLogAndSwitches) {
  zelk_test::TempDir dir;
  zelk::repo::Context ctx;
  ctx.cwd = dir.path();
  EXPECT_EQ(tr::latest_intent(ctx), (std::pair<std::string, std::string>{"Zelk Continuous Daemon", ""}));
  zelk_test::write_text(dir / ".zelk/intent_log.jsonl", "{\"agent_id\":\"a\",\"intent\":\"x\"}\n{\"agent_id\":\"b\"}\n");
  // The last line alone decides. It has no intent, so the earlier line's "x" is not used and the
  // agent "b" is dropped as well.
  EXPECT_EQ(tr::latest_intent(ctx).first, "Zelk Continuous Daemon") << "an agent without an intent";
  zelk_test::write_text(dir / ".zelk/intent_log.jsonl", "{\"agent_id\":7,\"intent\":\"fix\"}\n");
  // An agent that is no string becomes "unknown", while the intent beside it is kept.
  EXPECT_EQ(tr::latest_intent(ctx), (std::pair<std::string, std::string>{"unknown", "fix"}));
  // Only the end of a long log is read, and a last line longer than the first window whole.
  const std::string big(100000, 'y');
  std::string log;
  for (int i = 0; i < 5000; ++i) log += "{\"agent_id\":\"a\",\"intent\":\"old\"}\n";
  zelk_test::write_text(dir / ".zelk/intent_log.jsonl", log + "{\"agent_id\":\"b\",\"intent\":\"" + big + "\"}\n");
  EXPECT_EQ(tr::latest_intent(ctx), (std::pair<std::string, std::string>{"b", big}));
  for (auto [value, on] : std::vector<std::pair<const char*, bool>>{{"1", true}, {"TRUE", true}, {"yes", false}}) {
    ctx.env["ZELK_DAEMON_VERBOSE"] = value;
    EXPECT_EQ(tr::daemon_verbose(ctx), on) << value;
  }
  // Blanks around the value are ignored but case is not: "no" still allows the start, "No" forbids
  // it.
  for (auto [value, allowed] : std::vector<std::pair<const char*, bool>>{
           {" no ", true}, {"", true}, {"0", true}, {"false", true}, {"No", false}, {"1", false}, {"true", false}}) {
    ctx.env["ZELK_NO_DAEMON"] = value;
    EXPECT_EQ(tr::autostart_allowed(ctx), allowed) << value;
  }
  ctx.env.erase("ZELK_NO_DAEMON");
  EXPECT_TRUE(tr::autostart_allowed(ctx));
  EXPECT_EQ(tr::language_tag("a.cts"), "ts");
  EXPECT_EQ(tr::language_tag("a.hpp"), "hpp");
  EXPECT_FALSE(tr::language_tag("a.txt"));
}

}  // namespace
