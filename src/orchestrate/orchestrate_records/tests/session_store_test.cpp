// The session store of a checkout and the commands on the stored session.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orchestrate/orchestrate_records/session_store.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace rec = zelk::orchestrate_records;

// Checks the session store and its commands against real files in a throwaway directory. Checkout
// supplies a context whose working directory is that directory and whose clock stands at 900
// seconds, so paths and timestamps can be compared exactly. The tests save records built by
// session(), then read or overwrite the stored files by hand, above all ACTIVE_SESSION, whose text
// is the id the commands act on. The daemon test needs a home directory instead, so it builds its
// own context.
struct Checkout {
  zelk_test::TempDir dir{"zelk-orchestrate"};
  zelk::repo::Context ctx;
  Checkout() {
    ctx.cwd = dir.path();
    ctx.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(900)); };
  }
  std::filesystem::path at(const std::string& name) const { return rec::orchestrate_dir(ctx) / name; }
};

// The first `passed` waves are Passed and the rest Pending. current_wave is a 0-based index, so
// the defaults of 3 and 1 put it on the second wave, which the summary calls Wave 2.
rec::OrchestrationSession session(const std::string& id, std::uint64_t created, rec::OrchestrationStatus status,
                                  std::size_t waves = 3, std::size_t passed = 1) {
  rec::OrchestrationSession s;
  s.id = id;
  s.objective = "obj";
  s.status = status;
  s.created_at = created;
  for (std::size_t i = 0; i < waves; ++i) {
    rec::OrchestrateWave w;
    w.id = i + 1;
    w.action = "step " + std::to_string(i + 1);
    w.status = i < passed ? rec::WaveStatus::Passed : rec::WaveStatus::Pending;
    s.waves.push_back(w);
  }
  s.current_wave = passed;
  return s;
}

// The ids differ in their last character only, so the eight-character short form in a summary is
// 3f2a9c1e for each of them.
const std::string kA = "3f2a9c1e-0000-4000-8000-00000000000a";
const std::string kB = "3f2a9c1e-0000-4000-8000-00000000000b";
const std::string kC = "3f2a9c1e-0000-4000-8000-00000000000c";

TEST(OrchestrateStore, StatusPauseCancelAndTheirErrors) {
  Checkout c;
  // With nothing stored, asking for the status succeeds with a text, while pausing and cancelling
  // are errors.
  EXPECT_EQ(rec::get_status_summary(c.ctx), "No active orchestration session.");
  EXPECT_EQ(rec::pause_session(c.ctx).error().message, "No active orchestration session");
  EXPECT_EQ(rec::cancel_session(c.ctx).error().message, "No active orchestration session");

  ASSERT_TRUE(rec::save_session(c.ctx, session(kA, 1, rec::OrchestrationStatus::Running)));
  EXPECT_EQ(zelk_test::read_text(c.at("ACTIVE_SESSION")), kA);
  EXPECT_EQ(rec::get_status_summary(c.ctx),
            "Session: 3f2a9c1e | Status: Running | Progress: 1/3 waves (33%) | Current: Wave 2 \xE2\x80\x94 step 2");
  auto paused = rec::pause_session(c.ctx);
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->updated_at, 900u);
  // The first pause was stored, so a second one finds a session that is no longer Running.
  // Cancelling still works from Paused.
  EXPECT_EQ(rec::pause_session(c.ctx).error().message, "Session is not running (status: Paused)");
  ASSERT_TRUE(rec::cancel_session(c.ctx));
  // Cancelling removes the pointer but keeps the session's own file, now marked Cancelled.
  EXPECT_FALSE(std::filesystem::exists(c.at("ACTIVE_SESSION")));
  EXPECT_EQ(rec::get_status_summary(c.ctx), "No active orchestration session.");
  EXPECT_EQ(rec::parse_session(zelk_test::read_text(c.at(kA + ".json")))->status, rec::OrchestrationStatus::Cancelled);

  struct Pointer {
    std::string text;
    std::string result;
  };
  // A session without waves must give 0%, not a division by zero.
  ASSERT_TRUE(rec::save_session(c.ctx, session(kB, 1, rec::OrchestrationStatus::Completed, 0, 0)));
  // In order: a blank pointer counts as no session, a trailing line feed is ignored, a well-formed
  // id has no file, and a text that is not an id is refused.
  const std::vector<Pointer> pointers = {
      {" \n\n", "No active orchestration session."},
      {kB + "\n", "Session: 3f2a9c1e | Status: Completed | Progress: 0/0 waves (0%) | All waves complete"},
      {kC, "Session not found: "},
      {"../../etc/passwd", "Session not found: `../../etc/passwd` is not a session id"},
  };
  for (const Pointer& p : pointers) {
    zelk_test::write_text(c.at("ACTIVE_SESSION"), p.text);
    auto r = rec::get_status_summary(c.ctx);
    const std::string got = r ? *r : r.error().message;
    // rfind with position 0 matches at the start only, so this is a prefix test.
    EXPECT_EQ(got.rfind(p.result, 0), 0u) << p.text << " -> " << got;
  }
  zelk_test::write_text(c.at(kC + ".json"), "{broken");
  zelk_test::write_text(c.at("ACTIVE_SESSION"), kC);
  EXPECT_EQ(rec::get_status_summary(c.ctx).error().message.rfind("Invalid session JSON: ", 0), 0u);
}

TEST(OrchestrateStore, ListingSkipsWhatDoesNotRead) {
  Checkout c;
  EXPECT_TRUE(rec::list_sessions(c.ctx)->empty());
  ASSERT_TRUE(rec::save_session(c.ctx, session(kA, 100, rec::OrchestrationStatus::Running)));
  ASSERT_TRUE(rec::save_session(c.ctx, session(kB, 300, rec::OrchestrationStatus::Paused)));
  // Neither file may be listed: `{}` parses but holds no session, and the other holds a good
  // session under an extension in the wrong case.
  zelk_test::write_text(c.at(kC + ".json"), "{}");
  zelk_test::write_text(c.at("other.JSON"), zelk_test::read_text(c.at(kA + ".json")));
  auto all = rec::list_sessions(c.ctx);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  // Newest first by created_at: 300 comes before 100 although it was saved later.
  EXPECT_EQ((*all)[0].id, kB);
  EXPECT_EQ((*all)[1].id, kA);
  EXPECT_FALSE(rec::save_session(c.ctx, session("../x", 1, rec::OrchestrationStatus::Running)));
}

}  // namespace

namespace {

TEST(OrchestrateStore, DaemonStateFile) {
  zelk_test::TempDir home{"zelk-daemon"};
  zelk::repo::Context ctx;
  ctx.cwd = home.path();
  EXPECT_EQ(rec::daemon_state_path(ctx), "/tmp/zelk-workspaces/DAEMON_STATE.json");
  ctx.home = home.path();
  EXPECT_EQ(rec::daemon_state_path(ctx), home / ".zelk/workspaces/DAEMON_STATE.json");
  auto none = rec::read_daemon_state_text(ctx);
  // A missing state file is a success holding an empty optional, not an error.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  zelk_test::write_text(home / ".zelk/workspaces/DAEMON_STATE.json", "{\"running\": true}");
  EXPECT_EQ(rec::read_daemon_state_text(ctx).value(), "{\"running\": true}");
}

}  // namespace
