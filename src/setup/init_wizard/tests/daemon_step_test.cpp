// The wizard's watcher-daemon step through its two seams: a daemon found is left alone, a
// start that fails says to run it by hand, and a started one is reported by its process id.

#include <gtest/gtest.h>

#include <sstream>

#include "setup/init_wizard/init_wizard.hpp"
#include "zelk_test/support.hpp"

namespace {

// Each case runs the entire wizard in a fresh repository with the agents option "none", then looks
// for the daemon lines as one substring, so output from other steps does not matter.
TEST(InitDaemonStep, FoundStartedOrNotStarted) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> running;
    // The first case holds 7 here although a daemon is found. That result must go unused, which
    // the check on `started` proves.
    zelk::Result<std::uint32_t> start;
    std::string line;
    // Whether start_daemon is called, not whether it succeeds: the failing start has true as well.
    bool started;
  };
  const std::vector<Case> cases = {
      {"one already watches", 42, 7,
       "  ⚙️  Zelk watcher daemon already running here (PID: 42) — leaving it alone.\n"
       "    ↳ Snapshots stored in .zelk/snapshots/. Rewind will work even without commits.\n",
       false},
      {"the start fails", std::nullopt, std::unexpected(zelk::Error{"no such program"}),
       "  ⚙️  Starting Zelk watcher daemon...\n"
       "    ⚠️ Could not auto-start daemon. Run zelk daemon manually in a separate terminal.\n",
       true},
      {"a new one runs", std::nullopt, 7,
       "  ⚙️  Starting Zelk watcher daemon...\n"
       "    ✓ Watcher daemon started (PID: 7). Every file save is now tracked.\n"
       "    ↳ Snapshots stored in .zelk/snapshots/. Rewind will work even without commits.\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zelk_test::TempDir dir;
    zelk_test::init_repo_with_commit(dir.path());
    // no_daemon stays unset, so autostart is not switched off and the step reaches the two
    // callbacks.
    zelk::init_wizard::Env env;
    env.cwd = dir.path();
    env.context = zelk::repo::Context::at(dir.path());
    bool asked_to_start = false;
    env.daemon_running = [&] { return c.running; };
    env.start_daemon = [&] {
      asked_to_start = true;
      return c.start;
    };
    std::ostringstream out, err;
    auto status = zelk::init_wizard::run({false, "none"}, env, out, err);
    ASSERT_TRUE(status) << status.error().message;
    // The status is 0 in the failing case too: a daemon that cannot start does not fail the
    // wizard.
    EXPECT_EQ(*status, 0) << out.str();
    EXPECT_NE(out.str().find(c.line), std::string::npos) << out.str();
    EXPECT_EQ(asked_to_start, c.started);
  }
}

}  // namespace
