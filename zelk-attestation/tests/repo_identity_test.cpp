/*
 * Checks the signed manifest that ties a repository to a room and is stored at `.zelk/repo.json`.
 * `minted` signs one with a fixed key; tests write it below a temporary root, read it back and
 * verify it against the public key it carries. `read` separates three outcomes: an error, no
 * manifest, and a manifest, which may still be unsigned. Damaged manifests are changed in memory
 * and go straight to `verify`. The last test plants links, FIFOs and other awkward entries at the
 * path and watches a directory outside the repository for changes.
 */
#include <gtest/gtest.h>

#include <functional>

#include "test_support.hpp"
#include "zelk_attestation/repo_identity.hpp"
#include "zelk_test/hostile.hpp"
#include "zelk_test/waiting.hpp"

namespace zelk_attestation {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;
using Kind = RepoIdentityError::Kind;

// Lets a test compute the expected signer again from its number when it checks what `verify`
// returns.
SigningKey key_of(std::uint8_t fill) {
  Seed s{};
  s.fill(fill);
  return SigningKey::from_seed(s);
}

// All inputs are fixed and Ed25519 signing is deterministic, so each call yields an equal
// manifest.
RepoIdentityManifest minted() {
  return RepoIdentityManifest::sign_new("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", std::string(64, 'a'),
                                        "2025-03-02T10:20:30Z", key_of(1));
}

TEST(RepoIdentity, WriteReadVerifyRoundTrip) {
  TempDir tmp;
  RepoIdentityManifest m = minted();
  EXPECT_EQ(m.schema_version, 1u);
  // Without padding, a 32-byte key takes 43 characters and a 64-byte signature 86.
  EXPECT_EQ(m.pubkey.size(), 43u);
  EXPECT_EQ(m.sig.size(), 86u);
  ASSERT_TRUE(m.write(tmp.path()));

  std::string text = testing::read_text(tmp.path() / ".zelk" / "repo.json");
  // Comparing the whole text pins the field order, the two-space indent and the final newline, so
  // that a manifest written again does not show up as a change.
  std::string expected = "{\n"
                         "  \"room_id\": \"" + m.room_id + "\",\n"
                         "  \"schema_version\": 1,\n"
                         "  \"repo_uuid\": \"" + m.repo_uuid + "\",\n"
                         "  \"signer\": \"" + m.signer + "\",\n"
                         "  \"pubkey\": \"" + m.pubkey + "\",\n"
                         "  \"sig\": \"" + m.sig + "\",\n"
                         "  \"created_at\": \"2025-03-02T10:20:30Z\"\n"
                         "}\n";
  EXPECT_EQ(text, expected);

  auto back = RepoIdentityManifest::read(tmp.path());
  ASSERT_TRUE(back) << back.error().message();
  // The outer result says whether reading worked, the inner optional whether a manifest was there.
  ASSERT_TRUE(back->has_value());
  EXPECT_EQ(**back, m);
  // Success means only that the manifest agrees with the key embedded in it. Anyone can sign with
  // their own key, so a caller has to compare the returned key with the one it expects, as done
  // here.
  auto vk = (*back)->verify();
  ASSERT_TRUE(vk) << vk.error().message();
  EXPECT_EQ(*vk, key_of(1).verifying_key());
}

TEST(RepoIdentity, SigningPayloadHasLabelAndNoTrailingNewline) {
  RepoIdentityManifest m = minted();
  std::string p = m.signing_payload();
  auto nl = p.find('\n');
  ASSERT_EQ(nl, 12u);
  // After a 12-character label come the version, repo_uuid, room_id and created_at, joined by
  // newlines. Neither signer nor pubkey is part of the signed text, so a changed signer has to be
  // caught by the key id comparison. A stray newline at the end would change the signed bytes.
  EXPECT_EQ(p.substr(nl), "\nv1\n" + m.repo_uuid + "\n" + m.room_id + "\n" + m.created_at);
}

TEST(RepoIdentity, RoomOnlyOverrideReadsAsUnsigned) {
  TempDir tmp;
  // Only room_id is known here; `extra` is ignored, and the missing schema_version reads as 0,
  // which sets it apart from a minted manifest's 1.
  testing::write_file(tmp.path() / ".zelk" / "repo.json", R"({"room_id": "abc", "extra": [1, 2]})");
  auto read = RepoIdentityManifest::read(tmp.path());
  ASSERT_TRUE(read && read->has_value());
  const RepoIdentityManifest& m = **read;
  EXPECT_EQ(m.room_id, "abc");
  EXPECT_EQ(m.schema_version, 0u);
  EXPECT_TRUE(m.repo_uuid.empty() && m.signer.empty() && m.pubkey.empty() && m.sig.empty() && m.created_at.empty());
  auto v = m.verify();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().kind, Kind::Unsigned);
  EXPECT_EQ(v.error().message(), "manifest carries no signed repo_uuid (legacy room_id-only override)");

  // Writing it back leaves out the empty fields and drops `extra`, since unknown content is not
  // kept, but schema_version is written even when it is 0.
  ASSERT_TRUE(m.write(tmp.path()));
  EXPECT_EQ(testing::read_text(tmp.path() / ".zelk" / "repo.json"),
            "{\n  \"room_id\": \"abc\",\n  \"schema_version\": 0\n}\n");
}

TEST(RepoIdentity, VerifyRefusesDamagedManifests) {
  const RepoIdentityManifest good = minted();
  // Same contents signed by another key, which supplies a signer and a pubkey that are well formed
  // but belong elsewhere.
  RepoIdentityManifest other_key = RepoIdentityManifest::sign_new(good.repo_uuid, good.room_id, good.created_at, key_of(2));
  // 32 bytes whose y = 2 is not on the curve.
  std::string not_a_point = "AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

  struct Case {
    const char* name;
    std::function<void(RepoIdentityManifest&)> damage;
    Kind kind;
    std::string message_prefix;
  };
  // Changing a signed field leaves signer and pubkey in agreement, so only the signature can fail.
  // A bad pubkey is reported as such although its id would not match the signer either, so
  // decoding comes before the id comparison. The 31-byte case uses 42 characters: 252 bits, or 31
  // bytes with four zero bits over. Damaging sig swaps A and B so that the character is sure to
  // change.
  const Case cases[] = {
      {"room_id changed", [](auto& m) { m.room_id += "b"; }, Kind::InvalidSignature,
       "signature does not verify against the signed payload"},
      {"repo_uuid changed", [](auto& m) { m.repo_uuid[0] = '1'; }, Kind::InvalidSignature, "signature does not"},
      {"created_at changed", [](auto& m) { m.created_at = "2025-03-02T10:20:31Z"; }, Kind::InvalidSignature,
       "signature does not"},
      {"schema_version changed", [](auto& m) { m.schema_version = 2; }, Kind::InvalidSignature, "signature does not"},
      {"sig damaged", [](auto& m) { m.sig[10] = m.sig[10] == 'A' ? 'B' : 'A'; }, Kind::InvalidSignature,
       "signature does not"},
      {"signer changed", [&](auto& m) { m.signer = other_key.signer; }, Kind::KeyIdMismatch,
       "signer key_id " + other_key.signer + " does not match the embedded pubkey " + good.signer},
      {"pubkey replaced", [&](auto& m) { m.pubkey = other_key.pubkey; }, Kind::KeyIdMismatch, "signer key_id "},
      {"pubkey padded", [](auto& m) { m.pubkey += "="; }, Kind::BadPubkey,
       "embedded pubkey is not valid base64url / not 32 bytes: "},
      {"pubkey standard alphabet", [](auto& m) { m.pubkey[0] = '+'; }, Kind::BadPubkey, "embedded pubkey"},
      {"pubkey 31 bytes", [](auto& m) { m.pubkey = std::string(41, 'A') + "A"; }, Kind::BadPubkey,
       "embedded pubkey is not valid base64url / not 32 bytes: 31 bytes, expected 32"},
      {"pubkey not a point", [&](auto& m) { m.pubkey = not_a_point; }, Kind::BadPubkey,
       "embedded pubkey is not valid base64url / not 32 bytes: ed25519 key error: "},
      {"sig of 84 characters", [](auto& m) { m.sig = m.sig.substr(0, 84); }, Kind::BadSignature,
       "signature is malformed: base64 decode: signature b64 decoded to 63 bytes (expected 64)"},
      {"sig missing", [](auto& m) { m.sig.clear(); }, Kind::Unsigned, "manifest carries no signed repo_uuid"},
  };
  for (const Case& c : cases) {
    // Each case damages its own copy, so the changes do not add up.
    RepoIdentityManifest m = good;
    c.damage(m);
    auto r = m.verify();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().message();
    EXPECT_TRUE(r.error().message().starts_with(c.message_prefix)) << c.name << ": " << r.error().message();
  }
}

TEST(RepoIdentity, ReadMissingMalformedAndDuplicate) {
  TempDir tmp;
  // A missing file is normal for a repository without a manifest, so it gives success with no
  // value.
  auto none = RepoIdentityManifest::read(tmp.path());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  struct Case {
    const char* text;
    const char* fragment;
  };
  // A repeated room_id is refused, because parsers differ on which value wins and two readers
  // could see different rooms. The -1 does not fit the unsigned version field.
  const Case cases[] = {
      {"[", ""},
      {R"({"room_id": "a", "room_id": "b"})", "duplicate field `room_id`"},
      {R"({"room_id": "a", "schema_version": -1})", ""},
      {R"({"room_id": 5})", "invalid type"},
  };
  for (const Case& c : cases) {
    testing::write_file(tmp.path() / ".zelk" / "repo.json", c.text);
    auto r = RepoIdentityManifest::read(tmp.path());
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, Kind::Json) << c.text;
    EXPECT_TRUE(r.error().message().starts_with("json: ")) << r.error().message();
    EXPECT_NE(r.error().message().find(c.fragment), std::string::npos) << r.error().message();
  }

  // A directory in place of the file is an I/O error, not "no manifest".
  stdfs::remove(tmp.path() / ".zelk" / "repo.json");
  stdfs::create_directory(tmp.path() / ".zelk" / "repo.json");
  auto io = RepoIdentityManifest::read(tmp.path());
  ASSERT_FALSE(io);
  EXPECT_EQ(io.error().kind, Kind::Io);
}

// `.zelk/repo.json` travels with clones: whatever a cloned repository put
// there, reading it never hangs or reads past the repository, writing it never
// writes outside, and a failure is reported.
TEST(RepoIdentity, HostileManifestEntriesAreRefusedNotFollowed) {
  const RepoIdentityManifest m = minted();
  for (zelk_test::Hostile kind : zelk_test::all_hostile()) {
    // Reading and writing each get a newly planted tree, since a successful write replaces the
    // entry and would spoil the next attempt.
    for (const bool writing : {false, true}) {
      TempDir tmp;
      const stdfs::path root = tmp.path() / "repo";
      const stdfs::path outside = tmp.path() / "outside";
      zelk_test::plant(kind, root, repo_identity_path(root), outside);
      // Where a link leads, a manifest that a followed link would read back.
      const std::string text = m.to_json_pretty() + "\n";
      // The planted link is redirected to a valid manifest. If it led to junk, following it would
      // end in a parse error and look just like a refusal; now following it would succeed and fail
      // the test.
      if (kind == zelk_test::Hostile::link_out) {
        testing::write_file(outside / "repo.json", text);
        stdfs::remove(repo_identity_path(root));
        stdfs::create_symlink(outside / "repo.json", repo_identity_path(root));
      }
      if (kind == zelk_test::Hostile::dir_link_out) testing::write_file(outside / "dir" / "repo.json", text);
      if (kind == zelk_test::Hostile::zelk_link_out) testing::write_file(outside / "zelk" / "repo.json", text);
      // Taken after the bait files are in place, so the setup itself does not count as a change.
      const auto before = zelk_test::snapshot(outside);
      // The callback turns the outcome into 0 for success and 1 for refusal; on reading, "no
      // manifest" also gives 1. That leaves -1 free for a hang or a crash.
      const int code = zelk_test::run_bounded([&] {
        if (writing) return m.write(root) ? 0 : 1;
        auto r = RepoIdentityManifest::read(root);
        return r && r->has_value() ? 0 : 1;
      });
      const std::string where =
          std::string(writing ? "write" : "read") + " against " + zelk_test::hostile_name(kind);
      ASSERT_NE(code, -1) << where << ": hung or crashed";
      EXPECT_EQ(zelk_test::snapshot(outside), before) << where << ": wrote outside the repository";
      // Only a write may succeed, and only where it replaces the entry itself
      // inside the repository (a link or a FIFO at the name) or the sparse
      // file, which is the repository's own.
      const bool replaces_in_place = kind == zelk_test::Hostile::link_out ||
                                     kind == zelk_test::Hostile::dangling_link_out ||
                                     kind == zelk_test::Hostile::link_to_dev_zero ||
                                     kind == zelk_test::Hostile::fifo || kind == zelk_test::Hostile::sparse_2gb;
      // Compares both ways: a read must not succeed for any kind, and a write must succeed exactly
      // where it can replace the entry. For a FIFO, writing is expected to give 0 and reading is
      // not.
      EXPECT_EQ(code == 0, writing && replaces_in_place) << where;
      if (writing && code == 0) {
        // Reading refused these entries before the write, so getting m back shows that an ordinary
        // manifest file now stands in their place.
        auto back = RepoIdentityManifest::read(root);
        ASSERT_TRUE(back && back->has_value()) << where;
        EXPECT_EQ(**back, m) << where;
      }
    }
  }
}

}  // namespace
}  // namespace zelk_attestation
