/*
 * Checks the environment fallbacks, the quoting of messages and a round trip through a real store
 * in a temporary directory. The round trip records one command and seven messages under a
 * controlled clock, then lists them by kind to check filter, limit and order.
 */
#include "signed/local_blocks/local_blocks.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "zelk_test/support.hpp"

namespace zelk::local_blocks {
namespace {

TEST(LocalBlocks, IdentityFallsBackVariableByVariable) {
  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    std::string host;
    std::string did;
  };
  const std::vector<Case> cases = {
      {{{"HOSTNAME", "a"}, {"HOST", "b"}, {"USER", "u"}, {"LOGNAME", "l"}}, "a", "did:zelk:user/u"},
      {{{"HOST", "b"}, {"LOGNAME", "dev"}}, "b", "did:zelk:user/dev"},
      {{{"HOSTNAME", ""}}, "", "did:zelk:user/unknown"},
      {{}, "unknown", "did:zelk:user/unknown"},
  };
  for (const auto& c : cases) {
    repo::Context ctx;
    ctx.env = c.env;
    EXPECT_EQ(origin_host(ctx), c.host);
    EXPECT_EQ(current_user_did(ctx), c.did);
  }
  // Bytes C2 85 are a control character and must be escaped, while the two bytes of ü must pass
  // through unchanged.
  EXPECT_EQ(quoted("say \"hi\"\\\n\t\x01\xc2\x85ü"), "\"say \\\"hi\\\"\\\\\\n\\t\\u{1}\\u{85}ü\"");
}

TEST(LocalBlocks, SavesAndMessagesGoToTheStoreNewestFirst) {
  zelk_test::TempDir dir;
  repo::Context ctx;
  ctx.cwd = dir.path();
  ctx.env = {{"USER", "ana"}, {"SHELL", "/bin/zsh"}};
  auto tick = std::chrono::system_clock::now();
  // Each reading moves the clock one second on, so blocks get distinct, rising times and the order
  // does not depend on the speed of the test. The lambda refers to tick, which must outlive its
  // use.
  ctx.clock = [&tick] { return tick += std::chrono::seconds(1); };

  auto saved = emit_save_command(ctx, "fix \"it\"", {"a.rs", "b.rs"});
  ASSERT_TRUE(saved) << saved.error().message;
  ASSERT_TRUE(emit_message_block(ctx, "Deploy done\nall green", std::nullopt, std::string("ops")));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(emit_message_block(ctx, "note " + std::to_string(i), std::string("bo"), {}));

  auto commands = list_recent(ctx, zelk_blocks::BlockKind::Command, 20);
  ASSERT_TRUE(commands) << commands.error().message;
  ASSERT_EQ(commands->size(), 1u);
  const auto& cmd = std::get<zelk_blocks::CommandPayload>(commands->front().payload);
  EXPECT_EQ(cmd.command, "zelk save \"fix \\\"it\\\"\"");
  EXPECT_EQ(cmd.shell, "zsh");
  EXPECT_EQ(commands->front().provenance.actor, "did:zelk:user/ana");
  EXPECT_EQ(commands->front().extensions.at("save.modified_files"), Json::array({"a.rs", "b.rs"}));

  auto messages = list_recent(ctx, zelk_blocks::BlockKind::Message, 5);
  ASSERT_TRUE(messages);
  // Seven messages are stored, so the limit cuts the list to "note 5" down to "note 1".
  ASSERT_EQ(messages->size(), 5u);
  EXPECT_EQ(messages->front().intent.summary, "note 5");
  EXPECT_FALSE(messages->front().intent.detail);
  EXPECT_EQ(std::get<zelk_blocks::MessagePayload>(messages->front().payload).mentions,
            std::vector<std::string>{"did:zelk:user/bo"});
  EXPECT_EQ(messages->front().extensions.at("msg.broadcast"), false);

  auto all = list_recent(ctx, zelk_blocks::BlockKind::Message, 20);
  // With a limit of 20 all seven messages fit, and the last one is the oldest.
  const auto& deploy = all->back();
  EXPECT_EQ(deploy.intent.summary, "Deploy done");
  EXPECT_EQ(deploy.intent.detail, "Deploy done\nall green");
  EXPECT_EQ(deploy.extensions.at("msg.broadcast"), true);
  EXPECT_EQ(deploy.extensions.at("msg.channel"), "ops");
  EXPECT_TRUE(std::get<zelk_blocks::MessagePayload>(deploy.payload).mentions.empty());
}

}  // namespace
}  // namespace zelk::local_blocks
