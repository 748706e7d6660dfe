/*
 * Exercises the ageing rules for session records and the search for squash merges against a real
 * temporary Git repository. Each test builds a Sessions fixture, saves records or makes commits
 * through it, and then calls the functions with the fixture's context and a store made from it.
 * Time comes from a settable number of seconds, so limits can be checked to the second. The stores
 * share nothing but the files on disk, which is where the effects of a cleanup are looked for.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "session/session_age/session_age.hpp"
#include "session/session_store/session_record.hpp"
#include "session/session_store/session_store.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk::session::AgentSession;
using zelk::session::SessionDerudur;
using zelk::session::SessionPhase;
namespace age = zelk::session_age;

constexpr std::uint64_t kNow = 1'700'000'000;
constexpr std::uint64_t kWeek = 7 * 86400;

// The context's clock holds this object's address, so a fixture must stay where it was built: a
// copy's clock would go on reading the first object's secs.
struct Sessions {
  zelk_test::GitRepo repo;
  zelk::repo::Context ctx;
  // Signed, so that a test can set the clock before the epoch; a change takes effect at the next
  // clock reading.
  std::int64_t secs = static_cast<std::int64_t>(kNow);

  Sessions() {
    repo.write("README.md", "x\n");
    repo.git({"add", "."});
    // Gives the repository a HEAD, from which the squash search starts its walk.
    repo.git({"commit", "-qm", "one"});
    ctx.cwd = repo.root();
    ctx.home = repo.home();
    ctx.clock = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(secs)); };
  }
  SessionDerudur store() const {
    return SessionDerudur(ctx, 1, [](std::uint32_t) { return false; });
  }
  // A failed assertion returns from this helper only; the calling test carries on.
  void add(const std::string& id, SessionPhase phase, std::uint64_t last_activity, std::uint64_t started = 10) {
    AgentSession s;
    s.session_id = id;
    s.agent_id = "claude";
    s.phase = phase;
    s.started_at = started;
    s.last_activity = last_activity;
    // The stuck-session test counts these two paths to see that the whole record comes through.
    s.files_touched = {"a.cpp", "b.cpp"};
    ASSERT_TRUE(store().save_session(s));
  }
};

TEST(SessionAge, StaleAreEndedSessionsQuietForMoreThanTheDays) {
  Sessions st;
  // A week is 604800 seconds and the limit must be exceeded: 604800 stays out, while 604801 on the
  // next line is stale.
  st.add("exactly-a-week", SessionPhase::Ended, kNow - kWeek);
  st.add("a-week-and-a-second", SessionPhase::Ended, kNow - kWeek - 1);
  // Ten weeks quiet, but not ended: the phase alone keeps this one and the next off the list.
  st.add("active-and-old", SessionPhase::Active, kNow - 10 * kWeek);
  st.add("idle-and-old", SessionPhase::Idle, kNow - 10 * kWeek);
  // Activity ahead of the clock counts as zero idle time; a plain unsigned subtraction would wrap
  // and make it look ancient.
  st.add("ended-in-the-future", SessionPhase::Ended, kNow + 10 * kWeek);
  // Unreadable records and other files are passed over.
  zelk_test::write_file(st.store().sessions_dir() / "broken.json", "{\"session_id\":");
  zelk_test::write_file(st.store().sessions_dir() / "notes.txt", "x");
  EXPECT_EQ(age::stale_sessions(st.ctx, st.store(), 7), (std::vector<std::string>{"a-week-and-a-second"}));
  // A day count whose seconds pass 64 bits finds nothing rather than wrapping round.
  EXPECT_TRUE(age::stale_sessions(st.ctx, st.store(), UINT64_MAX / 2).empty());
  // A clock before the epoch finds none.
  st.secs = -5;
  // With zero days the limit is 0 seconds, so the empty result comes from the clock and not from
  // the records being too young.
  EXPECT_TRUE(age::stale_sessions(st.ctx, st.store(), 0).empty());
}

TEST(SessionAge, CleanupRemovesStaleRecordsAndTheirTranscripts) {
  Sessions st;
  st.add("old-one", SessionPhase::Ended, 100);
  st.add("old-two", SessionPhase::Ended, 200);
  st.add("live", SessionPhase::Active, 100);
  const auto store = st.store();
  zelk_test::write_file(store.transcript_path("old-one"), "{}\n");  // old-two has none
  // Two records but only one transcript were there, so 2 shows that records are counted and that a
  // missing transcript does no harm.
  EXPECT_EQ(age::cleanup_stale(st.ctx, store, 7), 2u);
  EXPECT_FALSE(stdfs::exists(store.sessions_dir() / "old-one.json"));
  EXPECT_FALSE(stdfs::exists(store.sessions_dir() / "old-two.json"));
  EXPECT_FALSE(stdfs::exists(store.transcript_path("old-one")));
  EXPECT_TRUE(stdfs::exists(store.sessions_dir() / "live.json"));
  // The remaining record is just as old but Active, so a second run finds nothing to delete.
  EXPECT_EQ(age::cleanup_stale(st.ctx, store, 7), 0u);
}

TEST(SessionAge, StuckSessionsWithTheirReasons) {
  struct Case {
    const char* id;
    SessionPhase phase;
    std::uint64_t quiet;
    const char* reason;  // nullptr: not stuck
  };
  // Both limits are tested at the exact second, which is not stuck, and beyond it. The reasons use
  // whole-number division: 3601 / 60 gives 60 minutes and 90000 / 3600 gives 25 hours.
  const std::vector<Case> cases = {
      {"active-an-hour", SessionPhase::Active, 3600, nullptr},
      {"active-an-hour-and-a-second", SessionPhase::Active, 3601, "Active but no interaction for 60 minutes"},
      {"idle-a-day", SessionPhase::Idle, 86400, nullptr},
      {"idle-25-hours", SessionPhase::Idle, 90000, "Idle for 25 hours"},
      {"ended-long-ago", SessionPhase::Ended, 100 * 86400, nullptr},
  };
  Sessions st;
  std::uint64_t started = 1000;
  // Start times run from 1000 to 1004 in case order, so newest first must put the idle session
  // (1003) before the active one (1001).
  for (const auto& c : cases) st.add(c.id, c.phase, kNow - c.quiet, started++);
  st.add("active-in-the-future", SessionPhase::Active, kNow + 100000);
  const auto stuck = age::find_stuck_sessions(st.ctx, st.store());
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& s : stuck) got.emplace_back(s.session.session_id, s.reason);
  // Newest start first, as the store lists them.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"idle-25-hours", "Idle for 25 hours"},
                     {"active-an-hour-and-a-second", "Active but no interaction for 60 minutes"}}));
  // Calling front() on an empty vector is undefined, so the test has to stop here when nothing was
  // found.
  ASSERT_FALSE(stuck.empty());
  EXPECT_EQ(stuck.front().session.files_touched.size(), 2u);
}

TEST(SessionAge, ReadersMakeNoFolder) {
  Sessions st;
  const auto store = st.store();
  // No session was added, so a sessions folder at the end could only come from one of these two
  // readers.
  EXPECT_TRUE(age::find_stuck_sessions(st.ctx, store).empty());
  EXPECT_TRUE(age::stale_sessions(st.ctx, store, 7).empty());
  EXPECT_FALSE(stdfs::exists(store.sessions_dir()));
}

TEST(SessionAge, SquashMergeOfAVanishedBranch) {
  Sessions st;
  auto commit = [&](const std::string& message) {
    // The search reads messages only, so the commits need no changed files.
    st.repo.git({"commit", "-q", "--allow-empty", "-m", message});
  };
  commit("Squashed commit of feature/login");
  // These 49 commits push the squash commit to 50th place counted from HEAD, the last one the walk
  // looks at.
  for (int i = 0; i < 49; ++i) commit("work " + std::to_string(i));
  // "feature/login" is named by the 50th commit from HEAD: still found.
  EXPECT_EQ(age::detect_squash_merge(st.ctx, "feature/login"), "Squashed commit of feature/login\n");
  commit("one more");  // now it is the 51st
  EXPECT_EQ(age::detect_squash_merge(st.ctx, "feature/login"), std::nullopt);

  commit("Add the cache (#42)");
  // Puts the "(#42)" commit second, so the search has to go past HEAD to reach it.
  commit("tidy");
  // A pull request's squash matches whatever the branch was called.
  EXPECT_EQ(age::detect_squash_merge(st.ctx, "unrelated"), "Add the cache (#42)\n");
  // A branch that still exists was not squashed, even when a commit names it.
  st.repo.git({"branch", "kept"});
  // HEAD itself now names the branch, so only the check for an existing local branch can give the
  // empty answer.
  commit("Merge branch 'kept'");
  EXPECT_EQ(age::detect_squash_merge(st.ctx, "kept"), std::nullopt);
  EXPECT_EQ(age::detect_squash_merge(st.ctx, ""), std::nullopt);

  // Not a repository's top level: nothing.
  zelk::repo::Context below = st.ctx;
  stdfs::create_directories(st.repo.root() / "sub");
  // This folder lies inside the repository, but the search opens exactly the given directory and
  // does not look in its parents.
  below.cwd = st.repo.root() / "sub";
  EXPECT_EQ(age::detect_squash_merge(below, "unrelated"), std::nullopt);
}

}  // namespace

namespace {

// A hand-made record whose id names another session's files: the cleanup
// deletes the file it listed, never the files the id inside it names.
TEST(SessionAge, CleanupDeletesTheListedFileNotTheOneItsIdNames) {
  Sessions st;
  st.add("live", SessionPhase::Active, kNow);
  const auto store = st.store();
  zelk_test::write_file(store.transcript_path("live"), "{}\n");
  // Ended and last active at second 2, so it is stale, while its id is that of the live session.
  const std::string forged = R"({"session_id":"live","agent_id":"x","phase":"Ended","started_at":1,"last_activity":2,)"
                             R"("files_touched":[],"checkpoint_count":0})";
  zelk_test::write_file(store.sessions_dir() / "forged.json", forged);
  // An unreadable record would be skipped by the cleanup, and the checks on the live session would
  // then prove nothing.
  ASSERT_TRUE(zelk::session::read_session_file(store.sessions_dir() / "forged.json"));
  EXPECT_EQ(age::cleanup_stale(st.ctx, store, 7), 1u);
  EXPECT_FALSE(stdfs::exists(store.sessions_dir() / "forged.json"));
  EXPECT_TRUE(stdfs::exists(store.sessions_dir() / "live.json"));
  // The file's stem "forged" differs from the id "live", so the transcript of that id is kept.
  EXPECT_TRUE(stdfs::exists(store.transcript_path("live")));
}

}  // namespace
