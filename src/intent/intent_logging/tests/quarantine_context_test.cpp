// Outside any repository an intent is quarantined under the caller's
// context (its ZELK_HOME_DIR, else its home, else its directory), whatever
// this process's own environment says.

#include <sstream>

#include <gtest/gtest.h>

#include "intent/intent_logging/logging.hpp"
#include "intent/intent_log/tests/test_support.hpp"

namespace zelk::intent_logging {
namespace {

using namespace ::zelk::intent_log;

namespace stdfs = std::filesystem;

TEST(IntentLogIntent, QuarantineWithoutRepositoryFollowsTheContext) {
  intent_test::TempDir dir;
  // This directory is only named, not created, and no case expects it, so if it exists after the
  // loop, something used the process variable instead of the context.
  intent_test::ScopedEnv process_zh("ZELK_HOME_DIR", (dir / "process").string());
  const stdfs::path outside = dir / "outside";
  stdfs::create_directories(outside);
  struct Case {
    const char* name;
    std::optional<std::string> zelk_home_dir;
    std::optional<stdfs::path> home;
    stdfs::path want_base;
  };
  // Each row removes or blanks a higher choice to expose the next: with the variable empty, the
  // home directory must win just as when it is unset.
  const Case cases[] = {
      {"ZELK_HOME_DIR", (dir / "zh").string(), dir / "home", dir / "zh"},
      {"home", std::nullopt, dir / "home", dir / "home"},
      {"empty ZELK_HOME_DIR", "", dir / "home", dir / "home"},
      {"neither", std::nullopt, std::nullopt, outside},
  };
  for (const Case& c : cases) {
    repo::Context ctx;
    ctx.cwd = outside;
    ctx.home = c.home;
    // No value leaves the key absent, while "" stores an empty entry, which keeps the second and
    // third cases distinct.
    if (c.zelk_home_dir) ctx.env["ZELK_HOME_DIR"] = *c.zelk_home_dir;
    LogIntentArgs args;
    args.intent = "x";
    args.type = "Docs";
    std::ostringstream err;
    const auto r = log_intent(args, ctx, err);
    EXPECT_EQ(r.outcome, LogIntentOutcome::no_repository) << c.name;
    // For the first case this is zh/.zelk/quarantine/events.jsonl under the temporary directory;
    // only the returned path is compared.
    EXPECT_EQ(r.quarantine_file, c.want_base / ".zelk" / "quarantine" / "events.jsonl") << c.name;
  }
  EXPECT_FALSE(stdfs::exists(dir / "process")) << "quarantined under the process's ZELK_HOME_DIR";
}

}  // namespace
}  // namespace zelk::intent_logging
