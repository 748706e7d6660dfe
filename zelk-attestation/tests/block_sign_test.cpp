/*
 * Exercises block signing and verification with keys from fixed seeds. The tests start from
 * intent_block, sign or try to sign it, change it and look at the kind and text of the resulting
 * error. Together they pin down which members the signature covers, the order in which
 * verification refuses, and that a number with a fraction can be neither signed nor verified.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>

#include "zelk_attestation/block.hpp"

namespace zelk_attestation {
namespace {

using namespace zelk_blocks::block;
using Kind = BlockVerifyError::Kind;

// The same fill gives the same key in each run, so 1, 2 and 3 stand for three distinct signers.
SigningKey key_of(std::uint8_t fill) {
  Seed s{};
  s.fill(fill);
  return SigningKey::from_seed(s);
}

Block intent_block() {
  Block b;
  // The id and times differ from run to run, so no signature can be written down as a constant;
  // the tests compare signatures made in the same run.
  b.id = BlockId::new_id();
  b.kind = zelk_blocks::BlockKind::SentinelEvent;
  b.intent.summary = "rename the loader";
  b.intent.detail = "rename the loader";
  b.declared_impacts.writes_paths = {"src/loader.cpp"};
  zelk::Json body = zelk::Json::object();
  body["agent_id"] = "codex";
  body["intent"] = "rename the loader";
  body["ts_unix"] = 1740910830;
  b.payload = zelk_blocks::SentinelPayload{"intent", body};
  b.state = BlockState::Proposed;
  b.provenance.actor = "did:zelk:agent/codex";
  b.provenance.origin_host = "ci-runner";
  b.created_at = Timestamp::now_utc();
  b.updated_at = b.created_at;
  return b;
}

TEST(BlockSigning, SignInPlaceThenVerify) {
  SigningKey a = key_of(1);
  Block b = intent_block();
  ASSERT_TRUE(sign_block_in_place(b, a));
  ASSERT_TRUE(b.provenance.signature);
  EXPECT_EQ(b.provenance.signature->algo, "ed25519");
  EXPECT_EQ(b.provenance.signature->key_id, a.key_id());
  // 64 bytes in unpadded base64: 63 bytes take 84 characters and the last byte takes 2.
  EXPECT_EQ(b.provenance.signature->sig_b64.size(), 86u);
  auto ok = verify_block(b, a.verifying_key());
  // The streamed text is evaluated only on failure, so error() is not called on a success.
  EXPECT_TRUE(ok) << ok.error().message();

  // The signature survives the round trip through the block file.
  auto reread = parse_block(to_json_pretty(b));
  ASSERT_TRUE(reread);
  EXPECT_TRUE(verify_block(*reread, a.verifying_key()));

  // Signing again is deterministic; another key replaces all three members.
  std::string first = b.provenance.signature->sig_b64;
  // The block already carries a signature here, so an equal result also shows that the signature
  // itself is not part of what is signed.
  ASSERT_TRUE(sign_block_in_place(b, a));
  EXPECT_EQ(b.provenance.signature->sig_b64, first);
  SigningKey c = key_of(3);
  ASSERT_TRUE(sign_block_in_place(b, c));
  EXPECT_EQ(b.provenance.signature->key_id, c.key_id());
  EXPECT_NE(b.provenance.signature->sig_b64, first);
  EXPECT_TRUE(verify_block(b, c.verifying_key()));
  auto sig_only = sign_block(b, c);
  ASSERT_TRUE(sig_only);
  EXPECT_EQ(*sig_only, *b.provenance.signature);
}

TEST(BlockSigning, MembersChangedAfterSigning) {
  SigningKey a = key_of(1);
  Block signed_block = intent_block();
  ASSERT_TRUE(sign_block_in_place(signed_block, a));

  using Edit = std::function<void(Block&)>;
  const std::pair<const char*, Edit> still_valid[] = {
      {"state and updated_at",
       [](Block& b) {
         b.state = BlockState::Completed;
         // The remainder keeps the value below one second: 999999999 becomes 0 and smaller values
         // grow by one, so the time does change.
         b.updated_at.nanosecond = (b.updated_at.nanosecond + 1) % 1000000000;
       }},
      {"actual impacts", [](Block& b) { b.actual_impacts = DeclaredImpacts{{"src/other.cpp"}, {}, {}, {}, {}, {}, {}}; }},
      {"attestations and extensions",
       [](Block& b) {
         b.attestations.items.push_back("note");
         b.extensions["msg.channel"] = "ops";
       }},
  };
  for (const auto& [name, edit] : still_valid) {
    Block b = signed_block;
    edit(b);
    auto r = verify_block(b, a.verifying_key());
    EXPECT_TRUE(r) << name << ": " << r.error().message();
  }

  // Each of these touches content the signature covers; the key id still matches, so the refusal
  // comes from the signature check itself.
  const std::pair<const char*, Edit> tampered[] = {
      {"payload", [](Block& b) { std::get<zelk_blocks::SentinelPayload>(b.payload).body["intent"] = "delete it"; }},
      {"intent summary", [](Block& b) { b.intent.summary = "something else"; }},
      {"created_at", [](Block& b) { b.created_at.year -= 1; }},
  };
  for (const auto& [name, edit] : tampered) {
    Block b = signed_block;
    edit(b);
    auto r = verify_block(b, a.verifying_key());
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind, Kind::Verify) << name;
    EXPECT_EQ(r.error().message(), "signature did not verify \u2014 payload tampered or key mismatch");
  }
}

TEST(BlockSigning, RefusalsInCheckOrder) {
  SigningKey a = key_of(1), b = key_of(2);
  Block signed_block = intent_block();
  ASSERT_TRUE(sign_block_in_place(signed_block, a));
  const std::string sig = signed_block.provenance.signature->sig_b64;

  struct Case {
    const char* name;
    std::function<void(Block&)> edit;
    // Points at va or vb below, which outlive the table.
    const VerifyingKey* key;
    Kind kind;
    std::string message;
  };
  const VerifyingKey va = a.verifying_key(), vb = b.verifying_key();
  // A later check is reached only by getting past the earlier ones. Swapping the key id gets past
  // the id comparison but not the signature check. Cutting to 84 characters leaves base64 of 63
  // bytes, so the length check answers. The last case has both a wrong key and a broken signature,
  // and KeyIdMismatch shows that the id is compared before the signature is decoded.
  const Case cases[] = {
      {"unsigned", [](Block& x) { x.provenance.signature.reset(); }, &va, Kind::NoSignature,
       "block has no signature to verify"},
      {"algo in capitals", [](Block& x) { x.provenance.signature->algo = "Ed25519"; }, &va, Kind::UnsupportedAlgo,
       "unsupported signature algo: expected 'ed25519', got 'Ed25519'"},
      {"wrong key", [](Block&) {}, &vb, Kind::KeyIdMismatch,
       "key_id mismatch: signature claims " + a.key_id() + ", supplied key is " + b.key_id()},
      {"key id swapped to the verifier's", [&](Block& x) { x.provenance.signature->key_id = b.key_id(); }, &vb,
       Kind::Verify, "signature did not verify \u2014 payload tampered or key mismatch"},
      {"padded signature", [&](Block& x) { x.provenance.signature->sig_b64 = sig + "=="; }, &va,
       Kind::MalformedSignature, "malformed signature in block: base64 decode: "},
      {"short signature", [&](Block& x) { x.provenance.signature->sig_b64 = sig.substr(0, 84); }, &va,
       Kind::MalformedSignature,
       "malformed signature in block: base64 decode: signature b64 decoded to 63 bytes (expected 64)"},
      {"wrong key checked before a malformed signature",
       [&](Block& x) { x.provenance.signature->sig_b64 = "!"; }, &vb, Kind::KeyIdMismatch, "key_id mismatch: "},
  };
  for (const Case& c : cases) {
    Block x = signed_block;
    c.edit(x);
    auto r = verify_block(x, *c.key);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().message();
    // Only the start is compared, because some messages end in text from the decoder.
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << c.name << ": " << r.error().message();
  }
}

TEST(BlockSigning, NonIntegerNumbersCannotBeSignedOrVerified) {
  SigningKey a = key_of(1);
  Block b = intent_block();
  std::get<zelk_blocks::SentinelPayload>(b.payload).body["confidence"] = 0.75;
  Block before = b;
  auto r = sign_block_in_place(b, a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "canonicalization: non-integer numbers are not supported in canonicalized Zelk envelopes; got 0.75");
  // A refused signing must leave the block as it was, with no half-filled signature.
  EXPECT_EQ(b, before);

  // Such a block arriving signed from elsewhere fails at the signing form.
  b.provenance.signature = Signature{"ed25519", a.key_id(), std::string(86, 'A')};
  auto v = verify_block(b, a.verifying_key());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().kind, Kind::Canonicalization);
  EXPECT_EQ(v.error().message(),
            "canonicalization: non-integer numbers are not supported in canonicalized Zelk envelopes; got 0.75");
}

}  // namespace
}  // namespace zelk_attestation
