// The tool-gate entry in .claude/settings.json: added once, refreshed in
// place, removed without disturbing the user's other settings.

#include <gtest/gtest.h>

#include "setup/tool_gate/agent_hook.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace ah = zelk::awareness::agent_hook;
using zelk::awareness::agent_hook::HookWiring;

std::string settings(const zelk_test::TempDir& d) { return zelk_test::read_text(d / ".claude/settings.json"); }

TEST(AgentHook, AddedOnceThenAlreadyWired) {
  zelk_test::TempDir d;
  EXPECT_FALSE(ah::is_wired(d.path()));
  ASSERT_EQ(ah::ensure(d.path()).value(), HookWiring::Added);
  const std::string first = settings(d);
  EXPECT_EQ(first,
            "{\n  \"hooks\": {\n    \"PreToolUse\": [\n      {\n        \"matcher\": "
            "\"Edit|Write|MultiEdit|NotebookEdit|Bash\",\n        \"hooks\": [\n          {\n            \"type\": "
            "\"command\",\n            \"command\": \"zelk validate-tool\"\n          }\n        ]\n      }\n    ]\n  "
            "}\n}\n");
  EXPECT_TRUE(ah::is_wired(d.path()));
  ASSERT_EQ(ah::ensure(d.path()).value(), HookWiring::AlreadyWired);
  EXPECT_EQ(settings(d), first);
  ASSERT_TRUE(ah::remove(d.path()).value());
  EXPECT_EQ(settings(d), "{}\n");
  EXPECT_FALSE(ah::remove(d.path()).value());
}

TEST(AgentHook, KeepsOtherSettingsAndRefreshesInPlace) {
  zelk_test::TempDir d;
  zelk_test::write_file(d / ".claude/settings.json",
                        R"({"permissions":{"allow":["Bash"]},"hooks":{"PreToolUse":[{"matcher":"Edit|Write","hooks":)"
                        R"([{"type":"command","command":"/usr/local/bin/zelk validate-tool"}]},{"matcher":"Read",)"
                        R"("hooks":[{"type":"command","command":"mine"}]}],"Stop":[],"PostToolUse":[]},"env":{}})");
  ASSERT_EQ(ah::ensure(d.path()).value(), HookWiring::Refreshed);
  auto doc = zelk::json::parse(settings(d)).value();
  EXPECT_EQ(doc["hooks"]["PreToolUse"][0], ah::our_entry());
  EXPECT_EQ(doc["hooks"]["PreToolUse"][1]["matcher"], "Read");
  ASSERT_TRUE(ah::remove(d.path()).value());
  doc = zelk::json::parse(settings(d)).value();
  EXPECT_EQ(doc["hooks"]["PreToolUse"].size(), 1u);
  // The last key moves into the place of a removed one.
  zelk_test::write_file(d / ".claude/settings.json",
                        R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"zelk validate-tool"}]}],"Stop":[],"PostToolUse":[]}})");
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
  EXPECT_FALSE(ah::remove(d.path()));
  EXPECT_EQ(settings(d), "{ not json");

  zelk_test::write_file(d / ".claude/settings.json", "[1]");
  EXPECT_FALSE(ah::remove(d.path()).value());
  EXPECT_FALSE(ah::is_wired(d.path()));
  EXPECT_EQ(ah::ensure(d.path()).value(), HookWiring::Added);

  zelk_test::write_file(d / ".claude/settings.json", "  \n");
  EXPECT_FALSE(ah::remove(d.path()).value());
  EXPECT_EQ(ah::ensure(d.path()).value(), HookWiring::Added);
}

}  // namespace
