/*
 * Checks how a signing key is traced back to an earlier one through rotation blocks stored as JSON
 * files in a directory. `rotation` builds a signed block, `write_block` stores it, and
 * `walk_chain` gets the directory, the id of the key to reach and the current key. The walk runs
 * from new to old: each hop needs the block that announces the key in hand. Tests compare the hops
 * and the key found, or the error's kind and text. Keys come from fixed seeds, but block ids are
 * new on each run, so expectations reuse the returned ids.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>

#include "test_support.hpp"
#include "zelk/crypto.hpp"
#include "zelk/json.hpp"
#include "zelk_attestation/block.hpp"
#include "zelk_attestation/chain.hpp"

namespace zelk_attestation::chain {
namespace {

namespace stdfs = std::filesystem;
using namespace zelk_blocks::block;
using testing::TempDir;
using Kind = ChainError::Kind;

// The same fill gives the same key, so a test can rebuild a key from its number alone.
SigningKey key_of(std::uint8_t fill) {
  Seed s{};
  s.fill(fill);
  return SigningKey::from_seed(s);
}

// Encodes the raw 32 bytes without padding; the "old key text padded" case below relies on a
// single added "=" making this text invalid.
std::string pub_text(const PublicKeyBytes& pk) {
  return zelk::crypto::base64url_encode(std::string_view(reinterpret_cast<const char*>(pk.data()), pk.size()));
}

// A rotation block announcing old -> new, signed by `signer`; `edit` may
// change its body before signing.
Block rotation(const SigningKey& old_key, const SigningKey& new_key, const SigningKey& signer,
               const std::function<void(zelk::Json&)>& edit = {}) {
  Block b;
  b.id = BlockId::new_id();
  b.kind = zelk_blocks::BlockKind::SentinelEvent;
  b.intent.summary = "key rotation";
  zelk::Json body = zelk::Json::object();
  body["old_key_id"] = old_key.key_id();
  body["new_key_id"] = new_key.key_id();
  body["old_key_pub_b64"] = pub_text(old_key.public_key());
  body["new_key_pub_b64"] = pub_text(new_key.public_key());
  body["agent_id"] = "codex";
  // The edit comes before signing, so an altered body still carries a good signature and the walk
  // has to catch the contents themselves.
  if (edit) edit(body);
  b.payload = zelk_blocks::SentinelPayload{"key_rotation", body};
  b.state = BlockState::Completed;
  b.provenance.actor = "did:zelk:agent/codex";
  b.provenance.origin_host = "host";
  b.created_at = b.updated_at = Timestamp::now_utc();
  // Signing comes last because the signature must be made over the finished block. EXPECT is used,
  // not ASSERT, since a fatal assertion cannot return from a function that yields a value.
  EXPECT_TRUE(sign_block_in_place(b, signer));
  return b;
}

std::string write_block(const stdfs::path& dir, const Block& b) {
  testing::write_file(dir / (b.id.to_string() + ".json"), to_json_pretty(b));
  return b.id.to_string();
}

// k0 is the oldest key and k2 the newest; k1 links the two rotations.
struct Chain {
  SigningKey k0 = key_of(10), k1 = key_of(11), k2 = key_of(12);
};

TEST(KeyChain, WalksBackThroughRotations) {
  TempDir tmp;
  Chain c;
  std::string r1 = write_block(tmp.path(), rotation(c.k0, c.k1, c.k0));
  std::string r2 = write_block(tmp.path(), rotation(c.k1, c.k2, c.k1));
  // Neither file may disturb the walk: one is not valid JSON and the other is not a .json file.
  testing::write_file(tmp.path() / "broken.json", "{");
  testing::write_file(tmp.path() / "notes.txt", "x");

  // Starting at k2, the walk first finds r2 (k1 to k2), then r1 (k0 to k1), so the hops are listed
  // newest first and the result holds the key of the requested id.
  auto to_k0 = walk_chain(tmp.path(), c.k0.key_id(), c.k2.verifying_key());
  ASSERT_TRUE(to_k0) << to_k0.error().message();
  ASSERT_EQ(to_k0->hops.size(), 2u);
  EXPECT_EQ(to_k0->hops[0], (ChainHop{r2, c.k1.key_id(), c.k2.key_id()}));
  EXPECT_EQ(to_k0->hops[1], (ChainHop{r1, c.k0.key_id(), c.k1.key_id()}));
  EXPECT_EQ(to_k0->key, c.k0.verifying_key());

  // The walk stops once the requested id is reached: k1 is one hop from k2, so r1 is not among the
  // hops.
  auto to_k1 = walk_chain(tmp.path(), c.k1.key_id(), c.k2.verifying_key());
  ASSERT_TRUE(to_k1);
  ASSERT_EQ(to_k1->hops.size(), 1u);
  EXPECT_EQ(to_k1->hops[0].block_id, r2);

  // No block mentions key 99, so the walk passes both rotations and gets stuck at k0. The error
  // therefore names k0, where the chain ran out, and not the id that was asked for.
  auto unknown = walk_chain(tmp.path(), key_of(99).key_id(), c.k2.verifying_key());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, Kind::ChainBroken);
  EXPECT_EQ(unknown.error().message(),
            "chain broken: no rotation block announces " + c.k0.key_id() + " as new_key_id");

  // The current key is already the requested one, so success with no hops is expected even though
  // the directory does not exist.
  auto self = walk_chain(tmp.path() / "missing", c.k2.key_id(), c.k2.verifying_key());
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->hops.empty());
}

TEST(KeyChain, DirectoryErrors) {
  TempDir tmp;
  Chain c;
  // Here the two keys differ, so the directory has to be read and its absence becomes an error.
  auto missing = walk_chain(tmp.path() / "nope", c.k0.key_id(), c.k1.verifying_key());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::ReadDir);
  EXPECT_TRUE(missing.error().message().starts_with("read blocks dir " + (tmp.path() / "nope").string() + ": "));

  // Neither file counts as a rotation: the first is cut-off JSON, the second a sentinel event of
  // another type. Finding no rotation at all has its own message, distinct from a broken chain.
  testing::write_file(tmp.path() / "a.json", "[1");
  testing::write_file(tmp.path() / "b.json", R"({"kind": {"kind": "sentinel_event"}, "payload": {"event_type": "intent"}})");
  auto none = walk_chain(tmp.path(), c.k0.key_id(), c.k1.verifying_key());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no key_rotation blocks found under " + tmp.path().string());
}

TEST(KeyChain, RefusedRotations) {
  Chain c;
  SigningKey k3 = key_of(13);
  // A key with the same first 8 bytes (so the same key id) as k1, but another key.
  PublicKeyBytes twin = c.k1.public_key();
  // Byte 20 lies outside the eight bytes that form the id, so changing it keeps the id. About half
  // of all y values have a matching x on the curve, so a valid key that differs from k1 turns up
  // after a few tries.
  for (std::uint8_t v = 0;; ++v) {
    twin[20] = v;
    if (twin != c.k1.public_key() && VerifyingKey::from_bytes(twin)) break;
  }
  ASSERT_EQ(key_id_of(twin), c.k1.key_id());

  // `make` builds the block only when the loop calls it. The lambdas hold references to the keys
  // above, which outlive the table.
  struct Case {
    const char* name;
    std::function<Block()> make;
    Kind kind;
    std::string fragment;
  };
  // The first case has an honest body but the wrong signer; the others are signed by k0 after the
  // edit, so the body is at fault. In the 31-byte case, 42 base64url characters carry 252 bits,
  // which is 31 bytes and four zero bits left over.
  const Case cases[] = {
      {"signed by the new key", [&] { return rotation(c.k0, c.k1, c.k1); }, Kind::SignatureFailed,
       " signature did not verify against announcing key: key_id mismatch: signature claims " + c.k1.key_id()},
      {"announces another key under the current id",
       [&] { return rotation(c.k0, c.k1, c.k0, [&](zelk::Json& b) { b["new_key_pub_b64"] = pub_text(k3.public_key()); }); },
       Kind::Mismatch, ": new_key_pub_b64=" + k3.key_id() + " but body claims " + c.k1.key_id()},
      {"same key id, different key",
       [&] { return rotation(c.k0, c.k1, c.k0, [&](zelk::Json& b) { b["new_key_pub_b64"] = pub_text(twin); }); },
       Kind::Mismatch, ": new_key_pub_b64=" + c.k1.key_id() + " but body claims " + c.k1.key_id() + " (full pubkey divergence)"},
      {"old key text padded",
       [&] { return rotation(c.k0, c.k1, c.k0, [&](zelk::Json& b) { b["old_key_pub_b64"] = pub_text(c.k0.public_key()) + "="; }); },
       Kind::BadB64, ": old_key_pub_b64 not valid b64url: "},
      {"old key of 31 bytes",
       [&] { return rotation(c.k0, c.k1, c.k0, [&](zelk::Json& b) { b["old_key_pub_b64"] = std::string(42, 'A'); }); },
       Kind::BadLength, ": old_key_pub_b64 is 31 bytes, expected 32"},
      {"old key not a point",
       [&] { return rotation(c.k0, c.k1, c.k0, [&](zelk::Json& b) { b["old_key_pub_b64"] = "AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"; }); },
       Kind::BadPubkey, ": old_key_pub_b64 bytes not a valid ed25519 pubkey: ed25519 key error: "},
      {"old key id does not match its key",
       [&] { return rotation(c.k0, c.k1, c.k0, [&](zelk::Json& b) { b["old_key_id"] = k3.key_id(); }); },
       Kind::Mismatch, ": old_key_pub_b64=" + c.k0.key_id() + " but body claims " + k3.key_id()},
  };
  for (const Case& cs : cases) {
    // A fresh directory per case leaves the refused block as the only candidate for k1.
    TempDir tmp;
    Block b = cs.make();
    std::string id = write_block(tmp.path(), b);
    auto r = walk_chain(tmp.path(), c.k0.key_id(), c.k1.verifying_key());
    ASSERT_FALSE(r) << cs.name;
    EXPECT_EQ(r.error().kind, cs.kind) << cs.name << ": " << r.error().message();
    std::string message = r.error().message();
    EXPECT_TRUE(message.starts_with("rotation " + id)) << cs.name << ": " << message;
    EXPECT_NE(message.find(cs.fragment), std::string::npos) << cs.name << ": " << message;
  }
}

TEST(KeyChain, ParseFailureIsReportedNotSkipped) {
  TempDir tmp;
  Chain c;
  Block r1 = rotation(c.k0, c.k1, c.k0);
  zelk::Json j = to_json(r1);
  // The file remains valid JSON with a rotation payload, so it is still recognised as a rotation
  // and then fails as a block. Skipping it would hide a damaged link in the chain, unlike
  // broken.json above.
  j.erase("provenance");
  testing::write_file(tmp.path() / (r1.id.to_string() + ".json"), zelk::json::dump_pretty(j));
  auto r = walk_chain(tmp.path(), c.k0.key_id(), c.k1.verifying_key());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Parse);
  EXPECT_TRUE(r.error().message().starts_with("rotation " + r1.id.to_string() + " parse error: missing field `provenance`"))
      << r.error().message();
}

TEST(KeyChain, CycleEndsAtTheHopLimit) {
  TempDir tmp;
  SigningKey k1 = key_of(21), k2 = key_of(22);
  // The two rotations point at each other and both are properly signed, so the walk swaps between
  // k2 and k1 without meeting key 23. Only the hop count ends it.
  write_block(tmp.path(), rotation(k1, k2, k1));
  write_block(tmp.path(), rotation(k2, k1, k2));
  auto r = walk_chain(tmp.path(), key_of(23).key_id(), k2.verifying_key());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::MaxHops);
  EXPECT_EQ(r.error().message(), "walker exceeded max hops (1024) \u2014 possible cycle in rotation graph");
}

TEST(KeyChain, LaterListedRowWinsForOneNewKey) {
  TempDir tmp;
  Chain c;
  // Both announce k1; one is signed by the wrong key. The walk uses the one
  // the directory lists last.
  std::string good = write_block(tmp.path(), rotation(c.k0, c.k1, c.k0));
  std::string bad = write_block(tmp.path(), rotation(c.k0, c.k1, c.k2));
  // Directory order is up to the file system, so the test asks the scan which block comes last and
  // picks its expectation from that. This relies on the unchanged directory being listed in the
  // same order again.
  auto rows = scan_rotation_blocks(tmp.path());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  auto r = walk_chain(tmp.path(), c.k0.key_id(), c.k1.verifying_key());
  if (rows->back().block_id == good) {
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->hops.at(0).block_id, good);
  } else {
    // With the wrongly signed block last, the walk must fail on it and not fall back to the good
    // one.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::SignatureFailed);
    EXPECT_EQ(r.error().subject, bad);
  }
}

}  // namespace
}  // namespace zelk_attestation::chain
