/*
 * Checks the writing half of the goals ledger: how a record becomes one JSON line, how goal ids
 * come from text, and how the store's changes reach the file. The store tests share a Fixture,
 * which gives each its own repository root, lock directory and hand-moved clock. A typical test
 * upserts a goal, changes it by the returned id, then reads it back through the store or compares
 * the ledger's raw bytes. The last tests cover ledgers that cannot be read, the lock file's name
 * and several processes writing at once.
 */
#include <set>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "worklog/goals/goals.hpp"
#include "zelk/repo.hpp"
#include "zelk_test/support.hpp"

namespace zelk::goals {
namespace {

namespace stdfs = std::filesystem;
using model::GoalRecord;
using model::GoalRun;
using model::Verdict;

// A context whose clock the test moves and whose TMPDIR is its own, so the
// lock files of parallel tests never meet.
struct Fixture {
  // Two separate directories: the ledger lives under root, the lock file under tmp, so a listing
  // of the ledger's directory never shows the lock.
  zelk_test::TempDir root, tmp;
  std::int64_t ms = 1'700'000'000'000;
  repo::Context ctx;
  Fixture() {
    ctx = repo::Context::at(root.path());
    ctx.env["TMPDIR"] = tmp.path().string();
    // The lambda reads ms through this at each call, so adding to f.ms moves the time the store
    // sees. A copied Fixture would still follow the clock of the one it was copied from.
    ctx.clock = [this] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)); };
  }
  std::string ledger() const { return zelk_test::read_text(store::ledger_path(root.path())); }
};

// A run with one of two checks passed. Only the key and the time vary, because the store tests
// care about identity and order and not about the verdict.
GoalRun run(const std::string& key, std::uint64_t at = 1) {
  GoalRun r;
  r.run_key = key;
  r.verdict = Verdict::Partial;
  r.ok = 1;
  r.total = 2;
  r.at = at;
  return r;
}

// An absent optional key is left out, not written as null, while "runs" is written even when
// empty. In a run, ok and total are written at zero, but the unset label, commit and files are
// not.
TEST(GoalsLedgerWrite, OmitsAbsentKeysInLedgerOrder) {
  GoalRecord g;
  g.id = "goal_x";
  g.text = "t";
  g.created_at = 1;
  g.updated_at = 2;
  EXPECT_EQ(model::write_line(g), R"({"id":"goal_x","text":"t","runs":[],"created_at":1,"updated_at":2})");

  GoalRun r;
  r.run_key = "build:abc";
  r.agent_id = "a1";
  r.verdict = Verdict::NotWired;
  r.trigger = "build";
  r.at = 9;
  g.runs = {r};
  g.task_id = "t-1";
  // Zero is a value here and must be written; a writer that tested the number instead of the
  // optional's presence would drop it.
  g.task_seq = 0;
  g.acceptance = {"works"};
  // The first requirement has no callee and the second has "h", so one expected object lacks
  // "must_call" and the other carries it.
  g.decomposition = model::Decomposition{{{"f", "Function", std::nullopt}, {"g", "Class", "h"}}, 3, "auditor"};
  EXPECT_EQ(model::write_line(g),
            R"({"id":"goal_x","text":"t","task_id":"t-1","task_seq":0,"acceptance":["works"],)"
            R"("decomposition":{"requirements":[{"node_name":"f","node_type":"Function"},)"
            R"({"node_name":"g","node_type":"Class","must_call":"h"}],"decomposed_at":3,"model":"auditor"},)"
            R"("runs":[{"run_key":"build:abc","agent_id":"a1","verdict":"not_wired","ok":0,"total":0,)"
            R"("trigger":"build","at":9}],"created_at":1,"updated_at":2})");
  // What it writes reads back as the same record.
  auto back = model::read_line(model::write_line(g));
  ASSERT_TRUE(back) << back.error().message;
  // Comparing the written lines covers the fields the writer emits without needing an equality
  // operator on the record.
  EXPECT_EQ(model::write_line(*back), model::write_line(g));
  EXPECT_NE(model::write_pretty(g).find("\n  \"text\": \"t\",\n"), std::string::npos);
}

TEST(GoalsLedgerWrite, LinesEqualPythonCompactDumps) {
  // Python's json module is the judge of the compact form that bundles sign.
  GoalRecord g;
  g.id = "goal_q";
  // Mixes characters that JSON must escape (quote, backslash, controls below 0x20) with ones
  // Python leaves raw here: 0x7f, the slash and multi-byte UTF-8.
  g.text = std::string("line\nbreak \"quoted\" back\\slash \x01\x1f\x7f tab\t caf\xc3\xa9 \xf0\x9f\x9a\x80 /slash \b\f\r");
  // U+2028 counts as a line separator in Unicode, yet with ensure_ascii=False Python writes it
  // unescaped, so the ledger must too.
  g.acceptance = {"\xe2\x80\xa8 separator"};
  // The largest 64-bit unsigned value. Passing it through a double would round it up to
  // 18446744073709551616 and the comparison would fail.
  g.runs = {run("k", 18446744073709551615ull)};
  g.created_at = 1;
  g.updated_at = 2;
  const std::string line = model::write_line(g);
  // The ledger holds one record per line, so a raw line feed from the goal's text would split the
  // record in two.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  zelk_test::TempDir dir;
  zelk_test::write_text(dir / "line.json", line);
  // Python parses the line and dumps it again. Its dictionaries keep key order, so a difference
  // points to spacing, escapes or number form, not to the order of keys.
  auto py = zelk_test::run(
      "python3", {"-c",
                  "import json,sys; t=open(sys.argv[1],encoding='utf-8').read(); "
                  "sys.stdout.write('same' if json.dumps(json.loads(t),ensure_ascii=False,separators=(',',':'))==t "
                  "else 'differs')",
                  (dir / "line.json").string()});
  EXPECT_EQ(py.out, "same") << py.err << line;
}

// The expected ids are literal strings because ids are stored in ledger lines and used to find
// goals again: a change to the hash or the normalisation would cut existing goals off from their
// text.
TEST(GoalsLedgerStore, IdsFromNormalisedText) {
  struct Case {
    std::string text, id;
  } cases[] = {
      {"abc", "goal_3772q33"},
      {"  ABC \n", "goal_3772q33"},
      {"", "goal_45h0"},
      {" \t\xe2\x80\x83 ", "goal_45h0"},  // an em space is white space too
  };
  for (const auto& tc : cases) EXPECT_EQ(store::id_for_text(tc.text), tc.id) << tc.text;
  EXPECT_EQ(store::id_for_text("Users  CAN\tsign in"), store::id_for_text("users can sign in"));
  // A run of white space shrinks to one space but does not vanish, so moving a word boundary makes
  // another goal.
  EXPECT_NE(store::id_for_text("users can sign in"), store::id_for_text("users cansign in"));
  // Full Unicode lower-casing, final sigma included, and UTF-16 counting of a
  // character beyond the basic plane (two units).
  EXPECT_EQ(store::id_for_text("ΟΔΟΣ"), store::id_for_text("οδος"));
  // Zero must give one digit and not an empty string, 35 is the last single digit, and the largest
  // 32-bit value needs seven.
  EXPECT_EQ(store::base36(0), "0");
  EXPECT_EQ(store::base36(35), "z");
  EXPECT_EQ(store::base36(4294967295u), "1z141z3");
}

TEST(GoalsLedgerStore, UpsertFindsByNormalisedTextNewestFirst) {
  Fixture f;
  auto a = store::upsert_by_text(f.ctx, f.root.path(), "  Users can sign in  ");
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a->text, "Users can sign in");
  EXPECT_EQ(a->created_at, 1'700'000'000'000u);
  // Moving the clock between calls makes an unwanted new time stamp visible in the checks below.
  f.ms += 10;
  auto b = store::upsert_by_text(f.ctx, f.root.path(), "second goal");
  ASSERT_TRUE(b);
  EXPECT_EQ(store::load(f.root.path()).front().id, b->id);  // the new goal is the first line

  // Same text again: nothing is written, "updated_at" stays.
  const std::string before = f.ledger();
  f.ms += 10;
  auto same = store::upsert_by_text(f.ctx, f.root.path(), "Users can sign in");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->updated_at, a->updated_at);
  EXPECT_EQ(f.ledger(), before);

  // Another case and inner spacing: the same goal, its text replaced.
  auto changed = store::upsert_by_text(f.ctx, f.root.path(), "users  CAN sign in ");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->id, a->id);
  // Only the ends are trimmed in the stored text. The double space and the capitals stay, though
  // the id ignores both.
  EXPECT_EQ(changed->text, "users  CAN sign in");
  EXPECT_EQ(changed->updated_at, static_cast<std::uint64_t>(f.ms));
  EXPECT_EQ(changed->created_at, a->created_at);
  EXPECT_EQ(store::load(f.root.path()).size(), 2u);
}

TEST(GoalsLedgerStore, ChangesOfOneGoal) {
  Fixture f;
  auto g = store::upsert_by_text(f.ctx, f.root.path(), "goal");
  ASSERT_TRUE(g);
  const auto root = f.root.path();

  // Entries are trimmed first and then dropped if empty, so four become two. An empty list removes
  // the key from the line altogether.
  ASSERT_TRUE(store::set_acceptance(f.ctx, root, g->id, {"  one ", "", "   ", "two"}));
  EXPECT_EQ(store::get(root, g->id)->acceptance, (std::vector<std::string>{"one", "two"}));
  ASSERT_TRUE(store::set_acceptance(f.ctx, root, g->id, {}));
  EXPECT_EQ(f.ledger().find("acceptance"), std::string::npos);

  ASSERT_TRUE(store::link_task(f.ctx, root, g->id, "task-1", 7));
  EXPECT_EQ(store::for_task(root, "task-1").at(0).task_seq, 7u);
  // Linking without a number clears the 7 stored before; it does not mean "leave as it is".
  ASSERT_TRUE(store::link_task(f.ctx, root, g->id, "task-1", std::nullopt));
  EXPECT_FALSE(store::get(root, g->id)->task_seq);
  // Task ids are compared exactly, unlike goal texts, whose case is ignored.
  EXPECT_TRUE(store::for_task(root, "TASK-1").empty());

  // A run with a known key replaces the old one at the front; the 25th key
  // drops the oldest.
  for (int i = 0; i < 24; ++i) ASSERT_TRUE(store::record_run(f.ctx, root, g->id, run("k" + std::to_string(i), i)));
  // Before this call the order is k23 down to k0. Replacing k3 moves it to the front and leaves
  // the count at 24, so k0 is still last.
  ASSERT_TRUE(store::record_run(f.ctx, root, g->id, run("k3", 100)));
  auto runs = store::get(root, g->id)->runs;
  ASSERT_EQ(runs.size(), 24u);
  EXPECT_EQ(runs.front().run_key, "k3");
  EXPECT_EQ(runs.front().at, 100u);
  EXPECT_EQ(runs.back().run_key, "k0");
  // This run has the default time 1, older than the 100 of k3, and still goes first: the order
  // follows the recording and not "at". It is the 25th key, so k0 falls off.
  ASSERT_TRUE(store::record_run(f.ctx, root, g->id, run("new")));
  runs = store::get(root, g->id)->runs;
  ASSERT_EQ(runs.size(), 24u);
  EXPECT_EQ(runs.front().run_key, "new");
  EXPECT_EQ(runs.back().run_key, "k1");

  // Changes for an id no goal has write nothing.
  const std::string before = f.ledger();
  // The bytes alone would not reveal a rewrite with equal content, so the file's time is compared
  // as well.
  const auto mtime = stdfs::last_write_time(store::ledger_path(root));
  f.ms += 1000;
  // An unknown id counts as success, so a caller cannot learn from the result whether the goal
  // exists.
  EXPECT_TRUE(store::record_run(f.ctx, root, "goal_none", run("x")));
  EXPECT_TRUE(store::set_acceptance(f.ctx, root, "goal_none", {"a"}));
  EXPECT_TRUE(store::set_decomposition(f.ctx, root, "goal_none", {}));
  EXPECT_TRUE(store::link_task(f.ctx, root, "goal_none", "t", 1));
  EXPECT_EQ(f.ledger(), before);
  EXPECT_EQ(stdfs::last_write_time(store::ledger_path(root)), mtime);
}

TEST(GoalsLedgerStore, KeepsLinesItCannotReadAndRefusesAnUnreadableLedger) {
  Fixture f;
  const auto root = f.root.path();
  // This line has no "created_at", its run has no "run_key", and "proven" is not a known verdict,
  // so the reader refuses it. The store must carry it along as raw text through both rewrites
  // below.
  const std::string foreign = R"({"id":"goal_z","text":"from a newer writer","runs":[{"verdict":"proven"}]})";
  zelk_test::write_text(store::ledger_path(root), foreign + "\n");
  auto g = store::upsert_by_text(f.ctx, root, "mine");
  ASSERT_TRUE(g) << g.error().message;
  ASSERT_TRUE(store::record_run(f.ctx, root, g->id, run("k")));
  const std::string text = f.ledger();
  EXPECT_EQ(text.substr(text.find('\n') + 1), foreign + "\n");  // verbatim, where it stood

  // A ledger that is there but cannot be read is not replaced by what little
  // was read of it.
  const std::string bad = "\xff\xfe not text\n";
  zelk_test::write_text(store::ledger_path(root), bad);
  EXPECT_FALSE(store::upsert_by_text(f.ctx, root, "another"));
  EXPECT_FALSE(store::record_run(f.ctx, root, g->id, run("k2")));
  EXPECT_EQ(f.ledger(), bad);
  stdfs::remove(store::ledger_path(root));
  // A directory at the ledger's path exists but cannot be read as a file, which must not be taken
  // for a ledger not made yet.
  stdfs::create_directory(store::ledger_path(root));
  EXPECT_FALSE(store::upsert_by_text(f.ctx, root, "another"));
}

TEST(GoalsLedgerStore, LockFileFollowsTheCanonicalRoot) {
  Fixture f;
  const auto tmp = f.tmp.path();
  const auto root = f.root.path();
  stdfs::create_directories(root / "sub");
  stdfs::create_directory_symlink(root, f.tmp / "via-link");
  const auto lock = store::lock_path(root, tmp);
  // Processes that reach one repository by different paths must meet at the same lock, or they
  // would overwrite each other's changes.
  EXPECT_EQ(store::lock_path(f.tmp / "via-link", tmp), lock);
  EXPECT_EQ(store::lock_path(root / "sub" / "..", tmp), lock);
  EXPECT_EQ(lock.parent_path(), tmp);
  EXPECT_EQ(lock.filename().string().size(), std::string("zelk-goals-0123456789abcdef.lock").size());
  // A root not made yet is hashed as passed: "/nope" by FNV-1a 64.
  EXPECT_EQ(store::lock_path("/nope", "/t"), stdfs::path("/t/zelk-goals-66a1fec9c8653046.lock"));

  // A link planted at the lock's name is not followed.
  zelk_test::write_text(f.tmp / "victim", "keep");
  stdfs::create_symlink(f.tmp / "victim", lock);
  // Uses the lock computed above, because the fixture's TMPDIR is the same directory. When the
  // lock cannot be taken, the upsert must fail instead of writing without it.
  EXPECT_FALSE(store::lock_ledger(f.ctx, root));
  EXPECT_FALSE(store::upsert_by_text(f.ctx, root, "g"));
  EXPECT_EQ(zelk_test::read_text(f.tmp / "victim"), "keep");
}

TEST(GoalsLedgerStore, ProcessesRecordingAtOnceLoseNothing) {
  Fixture f;
  const auto root = f.root.path();
  // The goal is made before the forks so that the children share its id and compete only over its
  // runs.
  auto g = store::upsert_by_text(f.ctx, root, "shared goal");
  ASSERT_TRUE(g);
  // Eight writers with three runs each make 24, exactly the number of runs a goal keeps. Raising
  // either number would drop the oldest runs and look like lost writes.
  constexpr int kWriters = 8, kEach = 3;
  std::vector<pid_t> kids;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, which skips destructors, so the Fixture's directories are
    // torn down by the parent alone. Later failures do not stop its loop, because record_run is
    // called before the old ok is looked at.
    if (pid == 0) {
      bool ok = true;
      for (int i = 0; i < kEach; ++i)
        ok = store::record_run(f.ctx, root, g->id, run("w" + std::to_string(w) + "-" + std::to_string(i))) && ok;
      ::_exit(ok ? 0 : 1);
    }
    kids.push_back(pid);
  }
  // The ledger is read only after all children have ended, and a zero status means each of a
  // child's calls reported success.
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto runs = store::get(root, g->id)->runs;
  // If two processes read the same ledger and the later write replaced the earlier one, fewer than
  // 24 runs would remain.
  EXPECT_EQ(runs.size(), static_cast<std::size_t>(kWriters * kEach));
  std::set<std::string> keys;
  for (const auto& r : runs) keys.insert(r.run_key);
  EXPECT_EQ(keys.size(), runs.size());
  // No temporary file is left beside the ledger.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(root / ".zelk")) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace zelk::goals
