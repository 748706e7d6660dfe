// The token ledger: its file form, the id rule, revocation and last use.

#include <gtest/gtest.h>

#include <thread>

#include "node/node_tokens/tokens.hpp"
#include "zelk_test/support.hpp"

namespace zelk::node_tokens {
namespace {

namespace stdfs = std::filesystem;

// The issue time is fixed at 100, which the ledger shows as created_at. An exp of 0 stands for a
// token without expiry.
node_auth::CapabilityToken token_for(std::string repo, std::vector<std::string> caps, std::int64_t exp) {
  node_auth::CapabilityToken t;
  t.repo_id = std::move(repo);
  t.caps = std::move(caps);
  t.iat = 100;
  t.exp = exp;
  return t;
}

TEST(TokenLedger, IdsIgnoreSurroundingSpace) {
  EXPECT_EQ(token_id("abc"), token_id("  abc\n"));
  EXPECT_NE(token_id("abc"), token_id("abd"));
  // Eight digest bytes at two hex digits each.
  EXPECT_EQ(token_id("abc").size(), 16u);
  // SHA-256 of the labelled text, first 8 bytes: a value fixed by the format.
  auto judged = zelk_test::run("sh", {"-c", "printf 'zelk-node-token-id/v1\\nabc' | sha256sum | cut -c1-16"});
  EXPECT_EQ(zelk_test::chomp(judged.out), token_id("abc"));
}

// Goes through the states of one ledger file in turn: missing, lacking a required field, holding
// only the required fields, and naming a field twice.
TEST(TokenLedger, MissingAndDamagedFiles) {
  zelk_test::TempDir dir;
  auto empty = load(dir.path());
  ASSERT_TRUE(empty);
  // A missing file reads as a default Ledger, not as an error.
  EXPECT_EQ(empty->schema_version, 1u);
  EXPECT_TRUE(empty->tokens.empty());
  auto none = revoke(dir.path(), "0123456789abcdef");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message,
            "no token '0123456789abcdef' was issued by this node — run `zelk node tokens` to see the ids it knows");
  // A failed revoke must not create the ledger as a side effect.
  EXPECT_FALSE(stdfs::exists(ledger_path(dir.path())));
  zelk_test::write_text(ledger_path(dir.path()), "{}");
  auto bad = load(dir.path());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("parse " + ledger_path(dir.path()).string() +
                                              ": missing field `schema_version`"))
      << bad.error().message;
  zelk_test::write_text(ledger_path(dir.path()), R"({"schema_version":1,"tokens":[{"id":"a","scope":"push","created_at":5}]})");
  auto sparse = load(dir.path());
  ASSERT_TRUE(sparse) << sparse.error().message;
  // An entry without its own schema_version reads as 0, while the ledger's own version is required
  // and is 1 here.
  EXPECT_EQ(sparse->tokens[0].schema_version, 0u);
  EXPECT_EQ(sparse->tokens[0].label, "");
  EXPECT_FALSE(sparse->tokens[0].repo);
  EXPECT_FALSE(sparse->tokens[0].revoked);
  // A repeated field is refused, so neither of the two lists is silently dropped.
  zelk_test::write_text(ledger_path(dir.path()), R"({"schema_version":1,"tokens":[],"tokens":[]})");
  EXPECT_NE(load(dir.path()).error().message.find("duplicate field `tokens`"), std::string::npos);
}

// Compares the whole file text, so field order, indentation and the final newline are all part of
// the format. The repo "*" and the exp of 0 both come out as null, and the label loses its outer
// spaces.
TEST(TokenLedger, RecordWritesThePrettyFormWithNulls) {
  zelk_test::TempDir dir;
  auto id = record_issue(dir.path(), "tok-a", "  laptop ", token_for("*", {"read"}, 0));
  ASSERT_TRUE(id);
  std::string text = zelk_test::read_text(ledger_path(dir.path()));
  EXPECT_EQ(text, "{\n  \"schema_version\": 1,\n  \"tokens\": [\n    {\n      \"schema_version\": 1,\n      \"id\": \"" +
                      *id +
                      "\",\n      \"label\": \"laptop\",\n      \"scope\": \"fetch\",\n      \"repo\": null,\n"
                      "      \"created_at\": 100,\n      \"expires_at\": null,\n      \"last_used_at\": null,\n"
                      "      \"revoked\": false\n    }\n  ]\n}\n");
  // Another token text gives another id, so this entry is appended after the first. Holding both
  // "read" and "push" makes the scope "push".
  ASSERT_TRUE(record_issue(dir.path(), "tok-b", "", token_for("demo", {"read", "push"}, 900)));
  auto l = load(dir.path());
  ASSERT_EQ(l->tokens.size(), 2u);
  EXPECT_EQ(l->tokens[1].scope, "push");
  EXPECT_EQ(l->tokens[1].repo, "demo");
  EXPECT_EQ(l->tokens[1].expires_at, 900);
}

TEST(TokenLedger, LastUseIsStampedAtMostOnceAMinute) {
  zelk_test::TempDir dir;
  auto id = *record_issue(dir.path(), "tok", "", token_for("demo", {"read"}, 0));
  touch_used(dir.path(), id, 1000);
  EXPECT_EQ(load(dir.path())->tokens[0].last_used_at, 1000);
  // 59 seconds after the stamp, so it stays at 1000; at 1060 the gap is exactly 60 and the stamp
  // moves.
  touch_used(dir.path(), id, 1059);
  EXPECT_EQ(load(dir.path())->tokens[0].last_used_at, 1000);
  touch_used(dir.path(), id, 1060);
  EXPECT_EQ(load(dir.path())->tokens[0].last_used_at, 1060);
  // An unknown id is ignored: no entry is added for it.
  touch_used(dir.path(), "unknown", 5000);
  EXPECT_EQ(load(dir.path())->tokens.size(), 1u);
}

TEST(TokenLedger, RevokeIsNeverUndoneByAConcurrentUse) {
  // Each use is a minute after the last, so every one of them rewrites the
  // ledger; without the lock one of them writes the token back unrevoked.
  for (int round = 0; round < 5; ++round) {
    zelk_test::TempDir dir;
    auto id = *record_issue(dir.path(), "tok", "", token_for("demo", {"read"}, 0));
    std::vector<std::thread> users;
    // Fifty threads use times from 1060 to 4000 in steps of 60, while this thread revokes the same
    // token. The rounds repeat the race, since a single run may not interleave the two.
    for (int i = 0; i < 50; ++i)
      users.emplace_back([&, i] { touch_used(dir.path(), id, 1000 + 60 * (i + 1)); });
    auto revoked = revoke(dir.path(), id);
    // All threads are joined before the first ASSERT: it may return early, and destroying a thread
    // that is still joinable ends the program.
    for (auto& t : users) t.join();
    ASSERT_TRUE(revoked) << revoked.error().message;
    EXPECT_TRUE(revoked->revoked);
    EXPECT_TRUE(load(dir.path())->tokens[0].revoked) << "round " << round;
  }
}

TEST(TokenLedger, RevokeTwiceStaysRevoked) {
  zelk_test::TempDir dir;
  auto id = *record_issue(dir.path(), "tok", "", token_for("demo", {"read"}, 0));
  EXPECT_EQ(is_revoked(dir.path(), id), false);
  // An id the ledger does not know gives false, not an error.
  EXPECT_EQ(is_revoked(dir.path(), "unknown"), false);
  ASSERT_TRUE(revoke(dir.path(), id));
  EXPECT_EQ(is_revoked(dir.path(), id), true);
  // Revoking again succeeds just as the first time did, so callers need not check the state
  // beforehand.
  auto again = revoke(dir.path(), id);
  ASSERT_TRUE(again);
  EXPECT_TRUE(load(dir.path())->tokens[0].revoked);
}

}  // namespace
}  // namespace zelk::node_tokens
