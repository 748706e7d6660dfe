// The timeline's side information: the block panel over the user's store,
// the person behind a signing key, and hostile logs that must not be read
// through or written through.

#include <sys/stat.h>

#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "timeline/timeline_support.hpp"
#include "zelk_attestation/keys.hpp"
#include "zelk_attestation/team_keys.hpp"
#include "zelk_blockstore/store.hpp"

namespace zelk_shell {
namespace {

namespace b = zelk_blocks::block;

// Real stores, key registries and files are set up in the scratch directory, and the commands are
// judged by what they return. The block tests insert blocks with rising update times and check
// order, limit and shortened summaries. The developer test spreads signing keys over the working
// tree and another branch, then reads the recent intents to see whose name each row gets. The last
// test puts a link and then a FIFO where the log belongs, and expects edits to fail while the file
// outside keeps its bytes.
class BlockPanel : public Timeline {
 protected:
  std::vector<std::string> ids;  // in the order of their update times
  void add_blocks(int n, const std::string& command) {
    // The panel command is given no repository, only a limit, so it has to arrive at this same
    // path by itself.
    auto store = zelk_blockstore::store::BlockStore::open(dir.path() / ".zelk" / "store.db", services.context.clock);
    ASSERT_TRUE(store);
    for (int i = 0; i < n; ++i) {
      b::Block block;
      block.id = b::BlockId::new_id();
      block.kind = zelk_blocks::BlockKind::Command;
      block.payload = zelk_blocks::CommandPayload{fmt::format("{} {}", command, i), std::nullopt, "/w"};
      block.provenance.actor = "did:zelk:agent/tester";
      // Block i is updated at second 1000 + i, so insertion order is also update order. The times
      // start again at 1000 on every call; a second call in one test would break the order
      // promised for `ids`.
      block.created_at = b::Timestamp::from_utc(std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(1000 + i)));
      block.updated_at = block.created_at;
      ASSERT_TRUE((*store)->insert_block(block));
      ids.push_back(zelk_blocks::block::to_json(block)["id"].get<std::string>());
    }
  }
};

TEST_F(BlockPanel, TheOldestOfTheListingComeFirstWithFreshIdsAndShortSummaries) {
  // A command of 300 characters pushes every summary past the limit, so each one must be cut.
  add_blocks(5, std::string(300, 'c'));
  const Json some = ok("zelk_recent_blocks", {{"limit", 3}});
  ASSERT_EQ(some.size(), 3u);
  const Json all = ok("zelk_recent_blocks", {{"limit", 10}});
  ASSERT_EQ(all.size(), 5u);
  std::set<std::string> fresh;
  for (const Json& e : all) {
    EXPECT_EQ(e["kind"], "block");
    EXPECT_EQ(e["timestamp"], 0);
    const std::string summary = e["summary"];
    EXPECT_TRUE(summary.starts_with("Block {")) << summary;
    EXPECT_TRUE(summary.ends_with("\u2026")) << summary;
    // The limit is 240 bytes of text plus the ellipsis, which takes three bytes in UTF-8.
    EXPECT_LE(summary.size(), 240u + 3u);
    fresh.insert(e["id"]);
  }
  for (const Json& e : some) fresh.insert(e["id"]);
  // Five entries and then three more give eight different ids: an entry's id is made anew for each
  // listing, so a block listed twice has two.
  EXPECT_EQ(fresh.size(), 8u);
  // The store lists the most recently updated first; the panel walks it from
  // the end, so the oldest comes first.
  auto names = [](const Json& e, const std::string& id) { return e["summary"].get<std::string>().find(id) != std::string::npos; };
  for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(names(all[i], ids[i])) << i << all[i].dump();
  // The limit counts from the oldest end: with five blocks and a limit of 3, the result is blocks
  // 0, 1 and 2, not the newest three.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(names(some[i], ids[i])) << i;
  EXPECT_EQ(ok("zelk_recent_blocks", {{"limit", 0}}), Json::array());
}

class Developers : public Timeline {
 protected:
  // Signs and publishes an identity for the key. Either part may be absent, which lets a test
  // produce a key with only an email or only a name.
  std::string publish(const zelk_attestation::SigningKey& key, std::optional<std::string> email,
                      std::optional<std::string> name, const stdfs::path& registry) const {
    zelk_attestation::team_keys::SelfIdentity who;
    who.email = std::move(email);
    who.display_name = std::move(name);
    EXPECT_TRUE(zelk_attestation::team_keys::publish_self(registry, key, who, 1));
    return key.key_id();
  }
  stdfs::path registry() const { return dir.path() / ".zelk" / "team" / "keys.jsonl"; }
};

TEST_F(Developers, SignedRowsNameTheirPersonFromTheRegistryAndRoster) {
  git_init();
  const auto ann = zelk_attestation::SigningKey::generate();
  const auto bob = zelk_attestation::SigningKey::generate();
  const auto cy = zelk_attestation::SigningKey::generate();
  // `main` needs a commit before the branch is made; without one, switching away would leave no
  // `main` to return to.
  commit_at(50, "start");
  // Cy's key is only on another branch.
  git({"checkout", "-q", "-b", "other"});
  publish(cy, "cy@example.com", "Cy", registry());
  commit_at(100, "cy's key");
  git({"checkout", "-q", "main"});
  // Switching back removes the committed registry from the working tree, so Cy can be found only
  // through the other branch's history.
  ASSERT_FALSE(stdfs::exists(registry()));
  // A forged line for Ann's key id, whose signature does not verify, comes
  // first and is passed over.
  spit(registry(), R"({"key_id":")" + ann.key_id() + R"(","pub_b64":"AAAA","email":"mallory@evil.test","first_seen_unix":1,"self_sig":"AAAA"})" "\n");
  publish(ann, "  Ann.Smith@Example.COM ", std::nullopt, registry());
  publish(bob, std::nullopt, "  Bob  ", registry());
  // Ann's roster email differs from her key's in case, and her name has spaces around it. Bob's
  // roster entry has a blank name, and his key carries no email that could match it.
  spit(dir.path() / ".zelk" / "team" / "team.json",
       R"({"members":[{"email":"ANN.smith@example.com","name":" Ann S "},{"email":"bob@x","name":"  "}]})");
  spit(log(), fmt::format(R"({{"timestamp":1,"intent":"a","key_id":"{}"}})" "\n"
                          R"({{"timestamp":2,"intent":"b","key_id":"{}","developer":"old","developer_email":"old@x"}})" "\n"
                          R"({{"timestamp":3,"intent":"c","key_id":"{}"}})" "\n"
                          R"({{"timestamp":4,"intent":"d","key_id":"unknown","developer":"kept"}})" "\n",
                          ann.key_id(), bob.key_id(), cy.key_id()));
  const Json rows = ok("zelk_intent_recent", {{"repoRoot", root()}});
  ASSERT_EQ(rows.size(), 4u);
  // Rows come back newest first, so index 3 is the row with timestamp 1.
  auto who = [&](std::size_t i) {
    return Json::array({rows[i]["developer"], rows[i]["developer_email"], rows[i]["developer_handle"]});
  };
  // The email is trimmed and lowercased, the name comes from the roster, and the handle is the
  // part of the email before the @.
  EXPECT_EQ(who(3), Json::parse(R"(["Ann S","ann.smith@example.com","ann.smith"])"));
  // A resolved key replaces the stored person as a whole: `old@x` is cleared although Bob's key
  // has no email to put there.
  EXPECT_EQ(who(2), Json::parse(R"(["Bob",null,null])"));
  EXPECT_EQ(who(1), Json::parse(R"(["Cy","cy@example.com","cy"])"));
  // An unknown key id leaves the row's own developer in place.
  EXPECT_EQ(who(0), Json::parse(R"(["kept",null,null])"));
}

// A log that is a link out of the repository, or a FIFO, is neither read
// through nor written through, and nothing hangs.
TEST_F(Timeline, HostileLogsAreRefusedAndTheFilesOutsideStayAsTheyWere) {
  zelk_test::TempDir outside;
  // Both rows are valid, so a merge of 1 and 2 would succeed if the link were followed.
  const std::string victim = R"({"timestamp":1,"intent":"a"})" "\n" R"({"timestamp":2,"intent":"b"})" "\n";
  spit(outside / "log.jsonl", victim);
  stdfs::create_directories(dir.path() / ".zelk");
  stdfs::create_symlink(outside / "log.jsonl", log());
  answer("{}");
  EXPECT_FALSE(call("zelk_intent_merge", {{"repoRoot", root()}, {"intentTsA", 1}, {"intentTsB", 2}}).ok);
  EXPECT_FALSE(call("zelk_intent_split", {{"repoRoot", root()}, {"intentTs", 1}, {"keepFiles", Json::array()},
                                          {"moveFiles", Json::array()}, {"newIntent", "x"}}).ok);
  EXPECT_FALSE(call("zelk_intent_attribute", {{"repoRoot", root()}, {"filePaths", {"a"}}}).ok);
  EXPECT_FALSE(call("zelk_log_intent", {{"repoRoot", root()}, {"intent", "t"}}).ok);
  EXPECT_EQ(ok("zelk_intent_recent", {{"repoRoot", root()}}), Json::array());
  // Coverage reports the read failure, while the recent list above treats the same log as empty.
  EXPECT_TRUE(err("zelk_intent_coverage", {{"repoRoot", root()}, {"dirtyPaths", {"a"}}}).starts_with("read "));
  EXPECT_EQ(slurp(outside / "log.jsonl"), victim);

  // This removes the link and not its target. The path has to be free because mkfifo fails on an
  // existing name.
  stdfs::remove(log());
  ASSERT_EQ(::mkfifo(log().c_str(), 0600), 0);
  // A plain blocking open of a FIFO waits for the other end, so a regression here would show up as
  // a hang and not as a failed check.
  EXPECT_FALSE(call("zelk_intent_merge", {{"repoRoot", root()}, {"intentTsA", 1}, {"intentTsB", 2}}).ok);
  EXPECT_FALSE(call("zelk_log_intent", {{"repoRoot", root()}, {"intent", "t"}}).ok);
  EXPECT_EQ(ok("zelk_intent_recent", {{"repoRoot", root()}}), Json::array());
}

}  // namespace
}  // namespace zelk_shell
