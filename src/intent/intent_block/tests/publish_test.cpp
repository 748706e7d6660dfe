// Publishing this machine's key to the team registry.
#include <gtest/gtest.h>

#include "intent/intent_block/publish.hpp"
#include "zelk_attestation/team_keys.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::intent_block::Publication;
using zelk::intent_block::publish_self_to_registry;
namespace team_keys = zelk_attestation::team_keys;

// Goes through the three outcomes in turn: published, already present and failed. The first two
// share one registry, so their order matters.
TEST(PublishSelf, PublishesOnceAndIsNotBlockedByAForgedLine) {
  zelk_test::GitRepo repo;
  repo.git({"config", "user.name", " Ana "});
  repo.git({"config", "user.email", "Ana@Example.com"});
  zelk::repo::Context context;
  context.cwd = repo.root();
  context.env["ZELK_GITHUB_LOGIN"] = "ana-gh";
  const auto key = zelk_attestation::SigningKey::generate();
  const auto registry = repo.root() / ".zelk" / "team" / "keys.jsonl";

  // Someone committed a line with this key id that its key never signed.
  team_keys::TeamKeyEntry forged;
  forged.key_id = key.key_id();
  forged.pub_b64 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  // 86 characters is the length of a 64-byte signature in base64 without padding, so the line has
  // the right shape and only its content is wrong.
  forged.self_sig = std::string(86, 'A');
  zelk_test::write_text(registry, forged.to_json_line() + "\n");

  // A line with the same key id is not enough to count as present, so the real entry is still
  // added.
  EXPECT_EQ(publish_self_to_registry(context, repo.root(), key, std::nullopt, 1700000000), Publication::published);
  auto entry = team_keys::entry_for(registry, key.key_id());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->display_name, std::optional<std::string>("Ana"));
  EXPECT_EQ(entry->email, std::optional<std::string>("ana@example.com"));
  EXPECT_EQ(entry->github_login, std::optional<std::string>("ana-gh"));
  EXPECT_EQ(entry->agent_id, std::optional<std::string>("MCP Agent"));
  EXPECT_EQ(entry->first_seen_unix, 1700000000);

  const std::string before = zelk_test::read_text(registry);
  // The later time would show up as a new first_seen_unix if the entry were written again; the
  // unchanged bytes prove that it was not.
  EXPECT_EQ(publish_self_to_registry(context, repo.root(), key, std::nullopt, 1800000000),
            Publication::already_present);
  EXPECT_EQ(zelk_test::read_text(registry), before);

  // A registry that cannot be written is a failed publication, not an error.
  zelk_test::TempDir blocked;
  zelk_test::write_text(blocked / ".zelk" / "team", "a file where the directory should be");
  EXPECT_EQ(publish_self_to_registry(context, blocked.path(), key, std::nullopt, 1), Publication::failed);
}

}  // namespace
