// The signed lock: sealing, reading, the checks of verify_lock in order, and
// the verdict against a current spec and the team key registry.
#include <gtest/gtest.h>

#include <functional>

#include "zelk/crypto.hpp"
#include "zelk_attestation/team_keys.hpp"
#include "zelk_env/lock.hpp"
#include "zelk_env/parse.hpp"
#include "zelk_test/support.hpp"

namespace {

using namespace zelk_env;
using namespace zelk_env::lock;

// Returns an equal spec on each call, so a lock sealed from one call matches the digest of
// another.
spec::EnvSpec sample() {
  spec::EnvSpec s;
  s.version = 1;
  s.packages.push_back({"cargo", "cargo-nextest", std::nullopt, true, std::nullopt, std::nullopt});
  return s;
}

// Fills the whole seed with one byte, so the same number gives the same key in each run and
// different numbers give different signers.
zelk_attestation::SigningKey test_key(std::uint8_t fill) {
  zelk_attestation::Seed seed;
  seed.fill(fill);
  return zelk_attestation::SigningKey::from_seed(seed);
}

// Walks a lock through its normal life: seal, write, read back, verify. The steps share one
// directory, and each uses the result of the one before.
TEST(EnvLock, SealWriteReadAndVerifyRoundTrip) {
  zelk_test::TempDir root;
  const auto key = test_key(7);
  auto sealed = sign_spec(sample(), key, 1700000000);
  ASSERT_TRUE(sealed);
  // Same spec, key and time must give the same text, so sealing again without a change leaves no
  // difference in the committed file.
  auto again = sign_spec(sample(), key, 1700000000);
  EXPECT_EQ(lock_text(*sealed), lock_text(*again));  // deterministic signatures
  auto path = write_lock(root.path(), *sealed);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, root / ".zelk" / "env.lock.json");
  const std::string text = zelk_test::read_text(*path);
  // The start and end of the file are pinned as text because the lock is meant to be committed:
  // two-space indent, schema first, signature last and a final newline.
  EXPECT_TRUE(text.starts_with("{\n  \"schema\": \"zelk.env/v1\",\n  \"digest\": \"sha256:"));
  EXPECT_TRUE(text.ends_with("\n    \"canonicalization\": \"jcs-rfc8785-v1\"\n  }\n}\n"));
  auto read = read_lock(root.path());
  ASSERT_TRUE(read);
  // Compares the whole record, so a field lost or altered on its way through the file would show
  // here before any signature is checked.
  EXPECT_EQ(*read, *sealed);
  auto verified = verify_lock(*read);
  ASSERT_TRUE(verified);
  // Verification hands back the public key it derived from the lock, and its id must be that of
  // the signing key.
  EXPECT_EQ(verified->key_id(), key.key_id());
}

TEST(EnvLock, ReadingFaults) {
  zelk_test::TempDir root;
  auto missing = read_lock(root.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "no environment lock at " + (root / ".zelk" / "env.lock.json").string());
  // With no lock, no history and no settings asking for a seal, a missing file means unsigned, not
  // invalid.
  EXPECT_EQ(trust(root.path(), sample()), TrustState{Unsigned{}});

  auto sealed = *sign_spec(sample(), test_key(1), 5);
  zelk::Json good = to_json(sealed);
  // Each row makes its text by changing a copy of one valid lock, so the fault under test is the
  // only difference. The text is a function because most rows edit the JSON first.
  struct Case {
    std::function<std::string()> text;
    std::string fault;  // prefix of the Malformed reason; empty: reads
  } cases[] = {
      {[] { return std::string("{}"); }, "missing field `schema`"},
      {[&] {
         zelk::Json j = good;
         // A field missing inside the nested signature is reported by its own name, without a
         // path.
         j["signature"].erase("canonicalization");
         return zelk::json::dump(j);
       },
       "missing field `canonicalization`"},
      {[&] {
         zelk::Json j = good;
         // With two fields gone, the report names the first in field order, `schema`, and not
         // `digest`.
         j.erase("schema");
         j.erase("digest");
         return zelk::json::dump(j);
       },
       "missing field `schema`"},
      {[&] {
         zelk::Json j = good;
         // Unknown fields are accepted at the top level and inside the signature, so extra keys do
         // not make a lock unreadable.
         j["note"] = 1;
         j["signature"]["note"] = "x";
         return zelk::json::dump(j);
       },
       ""},
      {[&] {
         zelk::Json j = good;
         // The time must be an integer. A fraction or a date string is refused, while the negative
         // number in a later row reads, so the sign is not checked.
         j["signed_at"] = 1.5;
         return zelk::json::dump(j);
       },
       "invalid type: floating point `1.5`"},
      {[&] {
         zelk::Json j = good;
         j["signed_at"] = "2024-01-01";
         return zelk::json::dump(j);
       },
       "invalid type: string"},
      {[&] {
         zelk::Json j = good;
         j["signed_at"] = -3;
         return zelk::json::dump(j);
       },
       ""},
      {[&] {
         std::string s = zelk::json::dump(good);
         // A JSON object in memory cannot hold the same key twice, so the duplicate is made in the
         // text: the closing brace is cut off and a second `schema` appended.
         return s.substr(0, s.size() - 1) + ",\"schema\":\"x\"}";
       },
       "duplicate field `schema`"},
      {[&] {
         // An array is read as fields by position. This one leaves out the signature, so four
         // values stand where five are needed.
         zelk::Json j = zelk::Json::array({good["schema"], good["digest"], good["spec"], good["signed_at"]});
         return zelk::json::dump(j);
       },
       "invalid length 4, expected struct SignedSpec with 5 elements"},
      {[] { return std::string("[1"); }, ""},
  };
  for (const auto& c : cases) {
    zelk_test::write_text(root / ".zelk" / "env.lock.json", c.text());
    auto r = read_lock(root.path());
    // The row `[1` has an empty fault but must not read. It is broken JSON, and its exact parser
    // message is left open, so only the fixed start of the error is compared.
    if (c.fault.empty() && std::string(c.text()) != "[1") {
      EXPECT_TRUE(r) << c.text() << (r ? "" : r.error().display());
      continue;
    }
    ASSERT_FALSE(r) << c.text();
    EXPECT_EQ(r.error().kind, LockError::Kind::Malformed);
    EXPECT_TRUE(r.error().display().starts_with(".zelk/env.lock.json is not a readable lock: " + c.fault))
        << r.error().display();
    // A lock that exists but can't be read counts as invalid. Treating it as unsigned would let a
    // damaged lock pass for one that was never made.
    EXPECT_EQ(trust(root.path(), sample()).name(), "invalid");
  }
}

// When several checks would fail, the earliest decides the error. Changing the order in
// `verify_lock` changes which kind callers see, even though the lock is refused either way.
TEST(EnvLock, VerifyChecksInOrder) {
  const auto key = test_key(3);
  const auto other = test_key(4);
  const SignedSpec good = *sign_spec(sample(), key, 100);
  // A second real key is needed for the key id row: it decodes and has the right length, so only
  // the comparison with the claimed id can refuse it.
  const auto other_pub = other.public_key();
  const std::string other_b64 = zelk::crypto::base64url_encode(
      std::string_view(reinterpret_cast<const char*>(other_pub.data()), other_pub.size()));
  // Each edit breaks a valid lock in one place, apart from the second row. `AAAA` decodes to 3
  // bytes, not 32, and a padded key is refused although the rest of its text is good. The last row
  // moves the time from 100 to 101: the spec digest still matches, so only the signature can
  // notice, which shows that the time is signed too.
  struct Case {
    const char* name;
    std::function<void(SignedSpec&)> edit;
    LockError::Kind kind;
    std::string display;  // prefix
  } cases[] = {
      {"schema", [](SignedSpec& l) { l.schema = "zelk.env/v2"; }, LockError::Kind::UnsupportedSchema,
       ".zelk/env.lock.json was written by a newer Zelk (schema zelk.env/v2, this build speaks zelk.env/v1)"},
      {"algo first of the rest",
       [](SignedSpec& l) {
         // Both fields are wrong at once, and the algorithm must be the one reported, so it is
         // checked before the canonicalization.
         l.signature.algo = "rsa";
         l.signature.canonicalization = "x";
       },
       LockError::Kind::UnsupportedAlgo, "unsupported signature algorithm rsa"},
      {"canon", [](SignedSpec& l) { l.signature.canonicalization = std::string(1, 'x'); }, LockError::Kind::UnsupportedCanon,
       "unsupported canonicalization x"},
      {"spec edited", [](SignedSpec& l) { l.spec.version = 9; }, LockError::Kind::DigestMismatch,
       "the sealed spec does not match its own digest (sealed sha256:"},
      {"padded key", [](SignedSpec& l) { l.signature.pub_b64 += "="; }, LockError::Kind::BadKey,
       "public key in the lock is unusable: "},
      {"short key", [](SignedSpec& l) { l.signature.pub_b64 = "AAAA"; }, LockError::Kind::BadKey,
       "public key in the lock is unusable: expected 32 bytes, got 3"},
      {"other key", [&](SignedSpec& l) { l.signature.pub_b64 = other_b64; }, LockError::Kind::KeyIdMismatch,
       "the lock claims key " + key.key_id() + " but its public key is " + other.key_id()},
      {"bad sig text", [](SignedSpec& l) { l.signature.sig_b64 = "AA"; }, LockError::Kind::BadSignature,
       "signature does not check out: "},
      {"time edited", [](SignedSpec& l) { l.signed_at = 101; }, LockError::Kind::BadSignature,
       "signature does not check out: signature did not verify — payload tampered or key mismatch"},
  };
  for (const auto& c : cases) {
    // The edit works on a fresh copy, so faults do not pile up from one row to the next.
    SignedSpec l = good;
    c.edit(l);
    auto r = verify_lock(l);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
    EXPECT_TRUE(r.error().display().starts_with(c.display)) << c.name << ": " << r.error().display();
    // The verdict repeats the verification error word for word and needs no registry for it.
    EXPECT_EQ(verdict(l, sample(), std::nullopt), TrustState{Invalid{r.error().display()}}) << c.name;
  }
  EXPECT_EQ((LockError{LockError::Kind::KeyIdMismatch, {}, "a", "b"}).debug(),
            R"(KeyIdMismatch { claimed: "a", derived: "b" })");
}

TEST(EnvLock, VerdictAndDescriptions) {
  zelk_test::TempDir root;
  const auto key = test_key(5);
  const SignedSpec sealed = *sign_spec(sample(), key, 1);
  const auto registry = root / "keys.jsonl";
  const std::string id = key.key_id();

  // Without a lock the registry plays no part: the result is unsigned, with a hint on how to seal.
  EXPECT_EQ(verdict(std::nullopt, sample(), registry).describe(),
            "not sealed — run `zelk env sign` to make this reviewable");
  EXPECT_EQ(verdict(sealed, sample(), std::nullopt), TrustState{SelfSigned{id}});
  // A registry path that leads to no file is not an error. The signature is good but nobody
  // vouches for the key, so it stays self-signed.
  EXPECT_EQ(verdict(sealed, sample(), registry), TrustState{SelfSigned{id}});  // no registry file

  // The lock itself is still intact here. What differs is the current spec, so the verdict is
  // stale and carries both digests.
  spec::EnvSpec edited = sample();
  edited.version = 2;
  TrustState stale = verdict(sealed, edited, registry);
  ASSERT_TRUE(std::holds_alternative<Stale>(stale.state));
  EXPECT_EQ(std::get<Stale>(stale.state).sealed, sealed.digest);
  EXPECT_EQ(std::get<Stale>(stale.state).actual, *edited.digest());
  // `substr(7, 12)` skips the seven characters of `sha256:` and keeps twelve digits of the digest
  // for the message.
  EXPECT_EQ(stale.describe(), ".zelk/settings.toml changed after it was signed (sealed " +
                                  sealed.digest.substr(7, 12) + ", now " + edited.digest()->substr(7, 12) +
                                  ") — review the change and re-sign");
  EXPECT_FALSE(stale.may_apply());

  // An entry whose self-signature fails does not vouch for the key.
  zelk_attestation::team_keys::TeamKeyEntry forged;
  forged.key_id = id;
  forged.pub_b64 = sealed.signature.pub_b64;
  forged.display_name = "Mallory";
  // The text has valid base64url characters but is no signature by this key. The entry's key and
  // id do match the lock, so the self-signature is what keeps it from counting.
  forged.self_sig = std::string(86, 'A');
  zelk_test::write_text(registry, forged.to_json_line() + "\n");
  EXPECT_EQ(verdict(sealed, sample(), registry), TrustState{SelfSigned{id}});

  zelk_attestation::team_keys::SelfIdentity who;
  who.email = "ana@example.com";
  ASSERT_TRUE(zelk_attestation::team_keys::publish_self(root / "mail.jsonl", key, who, 1));
  // The signer's name comes from the registry entry, not from the lock. This identity has only an
  // email, so that becomes the name.
  TrustState by_mail = verdict(sealed, sample(), root / "mail.jsonl");
  EXPECT_EQ(by_mail, (TrustState{Verified{id, "ana@example.com"}}));
  EXPECT_EQ(by_mail.describe(), "signed by ana@example.com (" + id + ")");
  // An entry without any identity still vouches for the key. The signer is then null in the JSON,
  // and the description falls back to the key id.
  ASSERT_TRUE(zelk_attestation::team_keys::publish_self(root / "anon.jsonl", key, {}, 1));
  TrustState anon = verdict(sealed, sample(), root / "anon.jsonl");
  EXPECT_EQ(zelk::json::dump(anon.to_json()), R"({"state":"verified","key_id":")" + id + R"(","signer":null})");
  EXPECT_EQ(anon.describe(), "signed by " + id + ", a key this repo vouches for");
  EXPECT_EQ(zelk::json::dump(TrustState{Unsigned{}}.to_json()), R"({"state":"unsigned"})");
}

// Once a repository is sealed, taking the lock away breaks the seal: the lock
// is in a commit reachable from HEAD (even one that deleted it later), or
// the settings ask for the seal.
TEST(EnvLock, AMissingLockOfASealedRepositoryIsInvalid) {
  zelk_test::GitRepo repo;
  const auto& root = repo.root();
  repo.write(".zelk/settings.toml", "[env]\nversion = 1\n");
  EXPECT_EQ(trust(root, sample()), TrustState{Unsigned{}});  // no commit at all
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "settings"});
  // The first commit holds only the settings, so having a history is not enough: it must contain
  // the lock.
  EXPECT_FALSE(lock_in_history(root));
  EXPECT_EQ(trust(root, sample()), TrustState{Unsigned{}});

  ASSERT_TRUE(write_lock(root, *sign_spec(sample(), test_key(3), 9)));
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "seal"});
  // The lock is back in play here, and the result is judged from its content, not from the
  // history.
  EXPECT_TRUE(std::holds_alternative<SelfSigned>(trust(root, sample()).state));
  // Removes the file from the working tree only. The last commit still holds it, which is enough
  // to turn the missing lock into an invalid one.
  std::filesystem::remove(root / ".zelk" / "env.lock.json");
  const TrustState deleted = trust(root, sample());
  ASSERT_TRUE(std::holds_alternative<Invalid>(deleted.state)) << deleted.describe();
  EXPECT_EQ(deleted.describe(),
            "seal is broken: .zelk/env.lock.json is missing, but this repository's history holds one — restore it "
            "from git, or review .zelk/settings.toml and run `zelk env sign`");
  EXPECT_FALSE(deleted.may_apply());
  // Committing the deletion does not unseal it either.
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "drop the lock"});
  // One more commit puts the deletion behind HEAD. The lock now lives two commits back, so looking
  // at HEAD and its parent would not find it.
  repo.write("other.txt", "x\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "later"});
  EXPECT_TRUE(std::holds_alternative<Invalid>(trust(root, sample()).state));

  // A repository whose history never held one, but whose settings ask for it.
  zelk_test::GitRepo fresh;
  // Nothing is committed in this repository, so the setting alone must cause the refusal.
  fresh.write(".zelk/settings.toml", "[env]\nversion = 1\nrequire_seal = true\n");
  const TrustState asked = trust(fresh.root(), sample());
  ASSERT_TRUE(std::holds_alternative<Invalid>(asked.state));
  EXPECT_NE(asked.describe().find("`[env] require_seal` in .zelk/settings.toml asks for one"), std::string::npos);
}

// The seal is waived only when the key is absent from readable settings or is the boolean false.
// Wrong types and text that isn't TOML count as asking for it, so a typing mistake cannot switch
// the requirement off. The oversized version number is still TOML, so the false beside it is
// honoured.
TEST(EnvLock, RequireSealReadsFailClosed) {
  const struct {
    const char* text;
    bool required;
  } cases[] = {
      {"", false},
      {"[env]\nversion = 1\n", false},
      {"[env]\nrequire_seal = false\n", false},
      {"[env]\nrequire_seal = true\n", true},
      {"[env]\nrequire_seal = \"no\"\n", true},  // not a boolean: asks for the seal
      {"[env]\nrequire_seal = 0\n", true},
      {"[env\nrequire_seal = false\n", true},  // not TOML
      {"[worktree]\nrequire_seal = true\n", false},
      {"[env]\nversion = 99999999999999999999\nrequire_seal = false\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse::require_seal(c.text), c.required) << c.text;
  // The key is no part of the declared environment's digest.
  EXPECT_EQ(*parse::parse_spec("[env]\nversion = 1\nrequire_seal = true\n")->digest(),
            *parse::parse_spec("[env]\nversion = 1\n")->digest());
}

// Consent is for specs that could be applied but that no known key stands behind. A verified lock
// needs no question, and stale or invalid ones are stopped by `may_apply`, so asking would suggest
// a choice that isn't there.
TEST(EnvLock, ConsentIsAskedForUnreviewedSpecs) {
  EXPECT_TRUE(TrustState{Unsigned{}}.needs_consent());
  EXPECT_TRUE(TrustState{SelfSigned{"k"}}.needs_consent());
  EXPECT_FALSE((TrustState{Verified{"k", std::nullopt}}.needs_consent()));
  EXPECT_FALSE((TrustState{Stale{"a", "b"}}.needs_consent()));  // refused outright unless forced
  EXPECT_FALSE(TrustState{Invalid{"x"}}.needs_consent());
}

}  // namespace
