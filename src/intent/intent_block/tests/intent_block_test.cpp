/*
 * Checks an intent block on its way from text to disk: shortening the summary and cleaning
 * identifiers, building the envelope, signing and storing it, copying it to the attest mirror and
 * loading it back. Each test that touches files works in its own temporary directory. Signed
 * blocks are judged by what is read back from disk, not by the block in memory, and one test
 * repeats the signature check with the openssl program, which has to be installed. Most blocks
 * take a fixed time from at_unix, so that results can be compared exactly.
 */
#include "intent/intent_block/intent_block.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "guard/validate_tool/tests/gate_test_support.hpp"
#include "zelk/crypto.hpp"
#include "zelk_attestation/block.hpp"
#include "zelk_attestation/keyfile.hpp"
#include "zelk_blocks/canonicalization.hpp"

namespace zelk::intent_block {
namespace {

using gate_test::read_text;
using gate_test::ScopedCwd;
using gate_test::TempDir;
using gate_test::write_text;
namespace blk = zelk_blocks::block;
namespace stdfs = std::filesystem;

// The two parts are added before the conversion, so at_unix(1767225600, 999'000'000) lies 999 ms
// after that second and the fraction is kept.
blk::Timestamp at_unix(std::int64_t secs, std::uint32_t nanos = 0) {
  using namespace std::chrono;
  return blk::Timestamp::from_utc(sys_time<nanoseconds>(seconds(secs) + nanoseconds(nanos)));
}

// All bytes of the seed are `fill`, so the same fill gives the same key in every run and no key
// file is needed.
zelk_attestation::SigningKey test_key(std::uint8_t fill = 7) {
  zelk_attestation::Seed seed{};
  seed.fill(fill);
  return zelk_attestation::SigningKey::from_seed(seed);
}

// The ellipsis counts towards the limit: 121 letters cut to 120 become 119 letters and the
// ellipsis, and a limit of 1 leaves the ellipsis alone. Text exactly at the limit is returned
// unchanged.
TEST(IntentBlockText, TruncateSummaryCountsCharacters) {
  const std::string ascii120(120, 'a');
  const std::string ascii121(121, 'a');
  std::string e120;
  for (int i = 0; i < 120; ++i) e120 += "\u00e9";
  struct Case {
    std::string in;
    std::size_t max;
    std::string want;
  } cases[] = {
      {ascii120, 120, ascii120},
      {ascii121, 120, std::string(119, 'a') + "\u2026"},
      {e120, 120, e120},  // 240 bytes, 120 characters: not cut
      {e120 + "x", 120, e120.substr(0, 119 * 2) + "\u2026"},
      {"abc", 1, "\u2026"},
      {"", 5, ""},
  };
  // The byte size and the limit are printed because the rows of the table have no names to tell a
  // failure by.
  for (const auto& c : cases) EXPECT_EQ(truncate_summary(c.in, c.max), c.want) << c.in.size() << " max " << c.max;
}

// Letter case is kept and a replaced character at the end is not trimmed. Different ids can become
// equal this way: "Lead Dev." and "Lead_Dev/" both give "Lead-Dev-".
TEST(IntentBlockText, SanitizeAndUrlEncode) {
  EXPECT_EQ(sanitize_agent_id("MCP Agent"), "MCP-Agent");
  EXPECT_EQ(sanitize_agent_id("Lead Dev."), "Lead-Dev-");
  EXPECT_EQ(sanitize_agent_id("a_b/c\u00e9d"), "a-b-c-d");  // one "-" per character, not per byte
  EXPECT_EQ(sanitize_agent_id(""), "");

  EXPECT_EQ(url_encode("MCP Agent"), "MCP%20Agent");
  EXPECT_EQ(url_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(url_encode("\u00e9/?&="), "%C3%A9%2F%3F%26%3D");
}

TEST(IntentBlockBuild, FieldsOfTheEnvelope) {
  // The 999 ms tell cutting from rounding: a rounded unix_ts would be 1767225601.
  const auto now = at_unix(1767225600, 999'000'000);
  // One character over the summary's limit of 120, so the summary is shortened while the detail
  // must keep all 121.
  const std::string intent(121, 'x');
  auto block = build_intent_block(intent, "MCP Agent", std::string("Lead Dev."), "host-1", now, std::string("BugFix"));
  Json j = blk::to_json(block);

  EXPECT_EQ(j["kind"]["kind"], "sentinel_event");
  EXPECT_EQ(j["schema_version"], Json::parse(R"({"major":1,"minor":0,"patch":0})"));
  EXPECT_EQ(j["state"], "completed");
  EXPECT_TRUE(j["parent_id"].is_null());
  EXPECT_EQ(j["anchor"]["kind"], "none");
  EXPECT_EQ(j["intent"]["summary"], std::string(119, 'x') + "\u2026");
  EXPECT_EQ(j["intent"]["detail"], intent);
  EXPECT_EQ(j["payload"]["type"], "sentinel");
  EXPECT_EQ(j["payload"]["event_type"], "intent");
  EXPECT_EQ(j["provenance"]["actor"], "did:zelk:agent/MCP-Agent");
  EXPECT_EQ(j["provenance"]["on_behalf_of"], "did:zelk:human/Lead-Dev-");
  EXPECT_EQ(j["provenance"]["origin_host"], "host-1");
  // Building does not sign. The signature stays null until sign_and_persist fills it.
  EXPECT_TRUE(j["provenance"]["signature"].is_null());
  EXPECT_TRUE(block.declared_impacts.empty());
  EXPECT_FALSE(block.actual_impacts.has_value());
  // The timestamps of the block keep their nanoseconds; only unix_ts in the body is cut to
  // seconds.
  EXPECT_EQ(block.created_at, now);
  EXPECT_EQ(block.updated_at, now);

  const Json& body = j["payload"]["body"];
  // The keys are collected by iteration because their order is checked too. An object sorted by
  // key would put human_id second, not fourth.
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"agent_id", "intent", "unix_ts", "human_id", "intent_type"}));
  EXPECT_EQ(body["agent_id"], "MCP Agent");
  EXPECT_EQ(body["human_id"], "Lead Dev.");                    // as given, not sanitised
  EXPECT_EQ(body["unix_ts"].get<std::int64_t>(), 1767225600);  // whole seconds of created_at
  EXPECT_EQ(body["intent_type"], "BugFix");
}

// Optional values that are not given are left out of the body, while on_behalf_of in the
// provenance is present as null. An empty agent id is accepted and stays an empty string.
TEST(IntentBlockBuild, MinimalBodyAndEmptyAgent) {
  auto block = build_intent_block("fix it", "", std::nullopt, "h", at_unix(10), std::nullopt);
  Json j = blk::to_json(block);
  EXPECT_EQ(j["provenance"]["actor"], "did:zelk:agent/");
  EXPECT_TRUE(j["provenance"]["on_behalf_of"].is_null());
  // Comparing the whole text fixes the key order and shows that human_id and intent_type are
  // absent, not null.
  EXPECT_EQ(j["payload"]["body"].dump(), R"({"agent_id":"","intent":"fix it","unix_ts":10})");
  // Fresh, time-ordered ids.
  auto other = build_intent_block("fix it", "", std::nullopt, "h", at_unix(10), std::nullopt);
  // Both blocks have the same input and the same created_at, so the order must come from the ids
  // themselves, which have to grow with each build.
  EXPECT_LT(block.id, other.id);
}

// The stored block carries an Ed25519 signature that any standard tool can
// check over the canonical signing bytes.
TEST(IntentBlockSeal, SignedStoredMirroredAndVerifiableWithOpenssl) {
  TempDir dir;
  // The relative ".zelk/blocks" below depends on this directory. Declared after `dir`, the guard
  // is destroyed before it.
  ScopedCwd cwd(dir.path());
  auto key = zelk_attestation::keyfile::load_or_create(dir / "keys" / "signing.key");
  ASSERT_TRUE(key) << key.error().message();

  auto block = build_intent_block("remove the legacy parser", "claude-code", std::nullopt, "box",
                                  blk::Timestamp::now_utc(), std::string("Refactor"));
  // Set before signing, since the file is written during that call. The paths are not in
  // alphabetical order and must come back in this same order after loading.
  block.declared_impacts.writes_paths = {"src/b.rs", "src/a.rs"};
  // Taken before signing, to show that signing keeps the id the block was built with and names the
  // file after it.
  const std::string id = block.id.to_string();
  auto persisted = sign_and_persist(block, *key, ".zelk/blocks");
  ASSERT_TRUE(persisted) << persisted.error().message();
  EXPECT_EQ(persisted->id, id);
  EXPECT_EQ(persisted->path, stdfs::path(".zelk/blocks") / (id + ".json"));

  const std::string stored = read_text(persisted->path);
  ASSERT_FALSE(stored.empty());
  EXPECT_NE(stored.back(), '\n');
  // Loading the file and writing it out again must give the same bytes, so a field dropped or
  // moved by the round trip shows here.
  EXPECT_EQ(stored, blk::to_json_pretty(*load_signed_block(persisted->path)));

  ASSERT_TRUE(mirror_block_to_attest(id, dir.path()));
  EXPECT_EQ(read_text(dir / ".zelk" / "attest" / (id + ".json")), stored);

  // The mirror is loaded rather than the original, so every check from here on holds for the copy.
  auto loaded = load_signed_block(dir / ".zelk" / "attest" / (id + ".json"));
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_TRUE(loaded->provenance.signature.has_value());
  EXPECT_EQ(loaded->provenance.signature->algo, "ed25519");
  EXPECT_EQ(loaded->provenance.signature->key_id, key->key_id());
  EXPECT_EQ(loaded->declared_impacts.writes_paths, (std::vector<std::string>{"src/b.rs", "src/a.rs"}));
  EXPECT_TRUE(zelk_attestation::verify_block(*loaded, key->verifying_key()));

  // The same check by the openssl program: public key as a PEM
  // SubjectPublicKeyInfo, the canonical bytes and the raw 64-byte signature.
  auto canon = zelk_blocks::canonicalization::canonicalize_for_signing(*loaded);
  // These bytes come from the block that already carries its signature. They must equal those
  // signed before it existed, so the canonical form cannot include the signature.
  ASSERT_TRUE(canon);
  auto sig = zelk::crypto::base64_decode(loaded->provenance.signature->sig_b64);
  ASSERT_TRUE(sig);
  ASSERT_EQ(sig->size(), 64u);
  const auto& pub = key->public_key();
  // The 12 bytes of this prefix and the 32 of the raw key make 44 bytes, which are 60 base64
  // characters and fit on a single PEM line.
  std::string spki = *zelk::crypto::hex_decode("302a300506032b6570032100");
  spki.append(reinterpret_cast<const char*>(pub.data()), pub.size());
  write_text(dir / "pub.pem",
             "-----BEGIN PUBLIC KEY-----\n" + zelk::crypto::base64_encode(spki) + "\n-----END PUBLIC KEY-----\n");
  write_text(dir / "canon.bin", zelk_blocks::canonicalization::to_string(*canon));
  write_text(dir / "sig.bin", *sig);
  // Only the data file varies between calls; key and signature stay the same. The option -rawin
  // hands openssl the message itself instead of a digest, as Ed25519 does its own hashing.
  auto verify = [&](const std::string& data) {
    return gate_test::run("openssl", {"pkeyutl", "-verify", "-pubin", "-inkey", (dir / "pub.pem").string(), "-rawin",
                                      "-in", data, "-sigfile", (dir / "sig.bin").string()});
  };
  auto ok = verify((dir / "canon.bin").string());
  EXPECT_EQ(ok.exit_code, 0) << ok.out << ok.err;
  EXPECT_NE(ok.out.find("Signature Verified Successfully"), std::string::npos) << ok.out;

  // A changed byte of the signed text does not verify.
  std::string tampered = zelk_blocks::canonicalization::to_string(*canon);
  // The word comes from the intent "remove the legacy parser", so the change falls inside signed
  // content and leaves the length as it was.
  tampered[tampered.find("legacy")] = 'L';
  write_text(dir / "tampered.bin", tampered);
  EXPECT_NE(verify((dir / "tampered.bin").string()).exit_code, 0);
}

// The stale text is not JSON, so the load can succeed only if the new block has taken its place.
TEST(IntentBlockSeal, ReplacesAnExistingFileOfTheSameId) {
  TempDir dir;
  auto block = build_intent_block("first", "a", std::nullopt, "h", at_unix(100), std::nullopt);
  write_text(dir / "blocks" / (block.id.to_string() + ".json"), "stale bytes that are much longer than nothing");
  auto persisted = sign_and_persist(block, test_key(), dir / "blocks");
  ASSERT_TRUE(persisted);
  auto loaded = load_signed_block(persisted->path);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->intent.detail, "first");
}

// A block holding text that is not UTF-8 is never signed: its file would
// store U+FFFD where the signature covered other bytes, and never verify.
TEST(IntentBlockSeal, TextThatIsNotUtf8IsRefusedAndNothingIsWritten) {
  TempDir dir;
  // The byte FF occurs nowhere in UTF-8. As the host name it ends up in provenance.origin_host,
  // the place the error has to point at.
  auto block = build_intent_block("x", "a", std::nullopt, "box-\xff", at_unix(1), std::nullopt);
  auto persisted = sign_and_persist(block, test_key(), dir / "blocks");
  ASSERT_FALSE(persisted);
  // The message is built in layers: the kind of the block error, the step that failed, then the
  // cause with a JSON pointer to the bad string.
  EXPECT_EQ(persisted.error().message(),
            "sign: canonicalization: json serialization: string is not valid UTF-8 at /provenance/origin_host");
  // The refusal has to come before the file is written under its final name.
  EXPECT_FALSE(stdfs::exists(dir / "blocks" / (block.id.to_string() + ".json")));
}

// A regular file in the middle of the path stops the creation of directories even for root, which
// a permission bit would not.
TEST(IntentBlockSeal, DirectoryThatCannotBeCreatedIsAnIoError) {
  TempDir dir;
  write_text(dir / "not-a-dir", "file");
  auto block = build_intent_block("x", "a", std::nullopt, "h", at_unix(1), std::nullopt);
  auto persisted = sign_and_persist(block, test_key(), dir / "not-a-dir" / "blocks");
  ASSERT_FALSE(persisted);
  EXPECT_EQ(persisted.error().kind, IntentBlockError::Kind::Io);
  EXPECT_TRUE(persisted.error().message().starts_with("io: ")) << persisted.error().message();
}

// The attest directory is made before the source is looked for, so a false result does not mean
// that the disk is unchanged.
TEST(IntentBlockSeal, MirrorWithoutSourceIsFalseAfterCreatingAttest) {
  TempDir dir;
  EXPECT_FALSE(mirror_block_to_attest("0190d0b8-0000-7000-8000-000000000000", dir.path()));
  EXPECT_TRUE(stdfs::is_directory(dir / ".zelk" / "attest"));
}

TEST(IntentBlockSeal, MirrorFollowsNoLinkAtEitherName) {
  TempDir dir;
  const std::string id = "0190d0b8-0000-7000-8000-000000000000";
  const stdfs::path blocks = dir / ".zelk" / "blocks";
  const stdfs::path attest = dir / ".zelk" / "attest";
  stdfs::create_directories(blocks);
  stdfs::create_directories(attest);
  write_text(dir / "secret.key", "private");
  write_text(dir / "outside.json", "outside");

  // A block name that is a link to a private file is not copied into the shared mirror.
  stdfs::create_symlink(dir / "secret.key", blocks / (id + ".json"));
  EXPECT_FALSE(mirror_block_to_attest(id, dir.path()));
  // symlink_status looks at the name itself. A plain exists follows links and would report a
  // dangling link as absent.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(attest / (id + ".json"))));

  // A mirror name that is a link out of the repository is replaced, its target untouched.
  stdfs::remove(blocks / (id + ".json"));
  // This is no complete block, yet it is mirrored: the copy takes bytes and does not parse them.
  write_text(blocks / (id + ".json"), "{\"id\":1}");
  stdfs::create_symlink(dir / "outside.json", attest / (id + ".json"));
  EXPECT_TRUE(mirror_block_to_attest(id, dir.path()));
  EXPECT_EQ(read_text(dir / "outside.json"), "outside");
  // Asked without following links, since a link left in place would also lead to a regular file,
  // outside.json.
  EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(attest / (id + ".json"))));
  EXPECT_EQ(read_text(attest / (id + ".json")), "{\"id\":1}");
}

// The kind tells which stage failed. In bad.json the JSON is valid but the id is a number, so the
// conversion to a block fails; latin1.json already fails as text while being read, and so counts
// as Io.
TEST(IntentBlockLoad, ErrorsNameTheirKind) {
  TempDir dir;
  write_text(dir / "bad.json", "{\"id\": 5}");
  write_text(dir / "latin1.json", "{\"id\": \"caf\xe9\"}");
  struct Case {
    stdfs::path path;
    IntentBlockError::Kind kind;
    std::string prefix;
  } cases[] = {
      {dir / "missing.json", IntentBlockError::Kind::Io, "io: "},
      {dir / "bad.json", IntentBlockError::Kind::Deserialize, "deserialize: "},
      {dir / "latin1.json", IntentBlockError::Kind::Io, "io: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto loaded = load_signed_block(c.path);
    ASSERT_FALSE(loaded) << c.path;
    EXPECT_EQ(loaded.error().kind, c.kind);
    EXPECT_TRUE(loaded.error().message().starts_with(c.prefix)) << loaded.error().message();
  }
  // The remaining kinds are made directly, to fix the prefix that each puts before its text.
  EXPECT_EQ(IntentBlockError::sign("boom").message(), "sign: boom");
  EXPECT_EQ(IntentBlockError::serialize("x").message(), "serialize: x");
  EXPECT_EQ(IntentBlockError::verify("y").message(), "verify: y");
}

}  // namespace
}  // namespace zelk::intent_block
