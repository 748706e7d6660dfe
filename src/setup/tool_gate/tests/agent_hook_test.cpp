// The tool-gate entry in .claude/settings.json: added once, refreshed in
// place, removed without disturbing the user's other settings.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "setup/tool_gate/agent_hook.hpp"
#include "zelk/json.hpp"
#include "zelk/fs.hpp"
#include "zelk/repo.hpp"
#include "zelk_test/support.hpp"
#include "zelk_test/waiting.hpp"

namespace {

namespace ah = zelk::tool_gate;
using zelk::tool_gate::HookWiring;

std::string settings(const zelk_test::TempDir& d) { return zelk_test::read_text(d / ".claude/settings.json"); }

TEST(AgentHook, AddedOnceThenAlreadyWired) {
  zelk_test::TempDir d;
  EXPECT_FALSE(ah::is_wired(d.path()));
  ASSERT_EQ(ah::ensure(d.path()).value(), HookWiring::Added);
  const std::string first = settings(d);
  // Comparing the whole text pins the key order, the two-space indent and the final newline, so a
  // change to kMatcher, kCommand or the dump format has to be made here as well.
  EXPECT_EQ(first,
            "{\n  \"hooks\": {\n    \"PreToolUse\": [\n      {\n        \"matcher\": "
            "\"Edit|Write|MultiEdit|NotebookEdit|Bash\",\n        \"hooks\": [\n          {\n            \"type\": "
            "\"command\",\n            \"command\": \"zelk validate-tool\"\n          }\n        ]\n      }\n    ]\n  "
            "}\n}\n");
  EXPECT_TRUE(ah::is_wired(d.path()));
  ASSERT_EQ(ah::ensure(d.path()).value(), HookWiring::AlreadyWired);
  // The second call must leave the bytes alone, not just produce equal JSON.
  EXPECT_EQ(settings(d), first);
  ASSERT_TRUE(ah::remove(d.path()).value());
  // The array and then `hooks` became empty and were dropped, but the file itself stays.
  EXPECT_EQ(settings(d), "{}\n");
  EXPECT_FALSE(ah::remove(d.path()).value());
}

TEST(AgentHook, KeepsOtherSettingsAndRefreshesInPlace) {
  zelk_test::TempDir d;
  zelk_test::write_file(d / ".claude/settings.json",
                        R"({"permissions":{"allow":["Bash"]},"hooks":{"PreToolUse":[{"matcher":"Edit|Write","hooks":)"
                        R"([{"type":"command","command":"/usr/local/bin/zelk validate-tool"}]},{"matcher":"Read",)"
                        R"("hooks":[{"type":"command","command":"mine"}]}],"Stop":[],"PostToolUse":[]},"env":{}})");
  // The first entry is ours by its command despite the path in front, and its matcher "Edit|Write"
  // differs from the current one, so it is refreshed rather than left or added again.
  ASSERT_EQ(ah::ensure(d.path()).value(), HookWiring::Refreshed);
  auto doc = zelk::json::parse(settings(d)).value();
  EXPECT_EQ(doc["hooks"]["PreToolUse"][0], ah::our_entry());
  EXPECT_EQ(doc["hooks"]["PreToolUse"][1]["matcher"], "Read");
  ASSERT_TRUE(ah::remove(d.path()).value());
  doc = zelk::json::parse(settings(d)).value();
  // The user's "Read" entry remains, so PreToolUse is not empty and keeps its key.
  EXPECT_EQ(doc["hooks"]["PreToolUse"].size(), 1u);
  // The last key moves into the place of a removed one.
  zelk_test::write_file(d / ".claude/settings.json",
                        R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"zelk validate-tool"}]}],"Stop":[],"PostToolUse":[]}})");
  // This entry has neither matcher nor type; the command alone makes it ours.
  ASSERT_TRUE(ah::remove(d.path()).value());
  EXPECT_EQ(zelk::json::dump(zelk::json::parse(settings(d)).value()), R"({"hooks":{"PostToolUse":[],"Stop":[]}})");
}

TEST(AgentHook, OddFiles) {
  zelk_test::TempDir d;
  zelk_test::write_file(d / ".claude/settings.json", "{ not json");
  auto bad = ah::ensure(d.path());
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("is not valid JSON"), std::string::npos);
  EXPECT_NE(bad.error().message.find("refusing to overwrite"), std::string::npos);
  // The Result itself is false here, meaning an error. The `.value()` checks further down mean
  // success with nothing to remove.
  EXPECT_FALSE(ah::remove(d.path()));
  EXPECT_EQ(settings(d), "{ not json");

  zelk_test::write_file(d / ".claude/settings.json", "[1]");
  EXPECT_FALSE(ah::remove(d.path()).value());
  EXPECT_FALSE(ah::is_wired(d.path()));
  // The array cannot hold settings, so ensure starts from an empty object and reports a plain
  // addition.
  EXPECT_EQ(ah::ensure(d.path()).value(), HookWiring::Added);

  // A file of only whitespace is read as empty settings, not as broken JSON.
  zelk_test::write_file(d / ".claude/settings.json", "  \n");
  EXPECT_FALSE(ah::remove(d.path()).value());
  EXPECT_EQ(ah::ensure(d.path()).value(), HookWiring::Added);
}

TEST(AgentHook, SettingsWrittenMeanwhileAreKept) {
  // Wiring and unwiring each wait for a writer holding the repository's lock
  // of the agents' files and build on what it wrote; no lock file of ours is
  // left among the user's files.
  zelk_test::TempDir d;
  const auto file = d / ".claude/settings.json";
  zelk_test::write_file(file, R"({"model": "first"})");
  const auto lock_file = zelk::repo::Layout(d.path()).agent_files_lock();
  // The order matters: the second pass removes the entry that the first one added to the same
  // file.
  for (const bool wiring : {true, false}) {
    auto taken = zelk::fs::FileLock::acquire(lock_file);
    ASSERT_TRUE(taken);
    // Held in an optional so that the lock can be given up in the middle of the pass. The thread
    // is waiting for it, so joining before the reset would never finish.
    std::optional<zelk::fs::FileLock> held(std::move(*taken));
    bool done = false;
    std::thread change([&] { done = wiring ? ah::ensure(d.path()).has_value() : ah::remove(d.path()).has_value(); });
    // Once the thread is seen waiting on the lock, the write below is sure to land after its call
    // began and before it reads the settings. A change that skipped the lock would leave this
    // false after ten seconds.
    const bool waited = zelk_test::wait_for_flock_waiters(lock_file, 1, std::chrono::seconds(10));
    auto doc = zelk::json::parse(zelk_test::read_text(file));
    ASSERT_TRUE(doc);
    (*doc)[wiring ? "theme" : "editor"] = "mine";
    // Written while the lock is still held, as another zelk process would do. If the thread had
    // loaded the file before getting the lock, its own write would lose this key.
    zelk_test::write_file(file, zelk::json::dump_pretty(*doc));
    held.reset();
    change.join();
    // Asserted only after the join: a failed ASSERT leaves the test at once, and destroying a
    // std::thread that is still joinable ends the process.
    ASSERT_TRUE(waited) << "the settings were changed without their lock";
    EXPECT_TRUE(done);
    auto after = zelk::json::parse(zelk_test::read_text(file));
    ASSERT_TRUE(after);
    // The first pass adds "theme", so in the second this shows that unwiring keeps it as well.
    EXPECT_EQ((*after)["theme"], "mine");
    EXPECT_EQ((*after)["model"], "first");
    EXPECT_EQ(ah::is_wired(d.path()), wiring);
  }
  // Only the second pass writes "editor", so it is checked after the loop.
  EXPECT_EQ((*zelk::json::parse(zelk_test::read_text(file)))["editor"], "mine");
  EXPECT_FALSE(std::filesystem::exists(d / ".claude/.settings.json.lock"));
}

}  // namespace
