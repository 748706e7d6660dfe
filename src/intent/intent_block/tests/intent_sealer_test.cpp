/*
 * Runs BlockSealer behind mcp_log_intent in a temporary git repository and follows what one logged
 * intent leaves there: a row in the log, a signed block, its mirror and a line for the key in the
 * team registry. Two contexts are at work: the one given to the sealer supplies host name, clock
 * and key path, the one given to mcp_log_intent says which repository is logged to. SealFixture
 * has to exist before either context is taken, since it sets the environment they are read from.
 * Sealing is an extra: when it fails, the intent is still logged.
 */
#include "intent/intent_block/intent_sealer.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "identity/manifest_sig/manifest_sig.hpp"
#include "intent/intent_block/intent_block.hpp"
#include "intent/intent_logging/logging.hpp"
#include "guard/validate_tool/tests/gate_test_support.hpp"
#include "zelk/crypto.hpp"
#include "zelk/json.hpp"
#include "zelk_attestation/block.hpp"
#include "zelk_attestation/keyfile.hpp"
#include "zelk_attestation/team_keys.hpp"
#include "zelk_blocks/canonicalization.hpp"

namespace zelk::intent_block {
namespace {

using gate_test::ScopedEnv;
using gate_test::TempDir;
namespace stdfs = std::filesystem;

// The process's context, asked about `dir`.
repo::Context context_at(const std::filesystem::path& dir) {
  // The environment is that of the moment of the call, so call this after the ScopedEnv guards are
  // in place. Only the directory is replaced.
  repo::Context c = repo::Context::from_process();
  c.cwd = dir;
  return c;
}

// A checkout that takes part (it has `.zelk/`), with nothing of the caller's
// environment leaking into the seal.
struct SealFixture {
  // The directories stand before the guards because the guards' values are made from home, and
  // members are initialised in the order of declaration.
  TempDir home;
  TempDir repo;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv xdg{"XDG_DATA_HOME", (home / "data").string()};
  ScopedEnv hostname{"HOSTNAME", "build-box"};
  // The space and the dot show where the id is sanitised (the DID) and where it is kept as given
  // (the block's body and the registry).
  ScopedEnv human{"ZELK_HUMAN_ID", "Lead Dev."};
  ScopedEnv login{"ZELK_GITHUB_LOGIN", std::nullopt};
  ScopedEnv agent{"ZELK_AGENT", std::nullopt};
  ScopedEnv session{"ZELK_SESSION_ID", "seal-session"};
  ScopedEnv claude{"CLAUDE_CODE_SESSION_ID", std::nullopt};
  SealFixture() {
    gate_test::git_init(repo.path());
    gate_test::run("git", {"-C", repo.path().string(), "config", "user.email", "Dev@Example.com"});
    stdfs::create_directories(repo / ".zelk");
    std::ofstream(repo / ".zelk" / ".gitignore");  // what zelk enable writes: the opt-in
  }
  // Usable only while the log holds a single row: it expects exactly one line end in the file and
  // parses the text before it.
  Json only_row() const {
    const std::string text = gate_test::read_text(repo / ".zelk" / "intent_log.jsonl");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    return json::parse(text.substr(0, text.find('\n'))).value();
  }
};

TEST(IntentBlockSealer, LoggedIntentLeavesAVerifiableBlock) {
  SealFixture f;
  // The seal reads its variables and clock from the context it is given: the
  // process's HOSTNAME is a decoy.
  repo::Context seal_context = context_at(f.repo.path());
  seal_context.env["HOSTNAME"] = "context-box";
  // A fixed time with the clock's own nanosecond type, so that created_at can be compared for
  // equality below.
  const auto at = std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(1'750'000'000));
  seal_context.clock = [at] { return at; };
  // The per-user key under XDG_DATA_HOME, made on first use.
  BlockSealer sealer(manifest_sig::default_signing_key_path(seal_context).value(), seal_context);
  intent_seams::IntentServices services;
  // The services hold only the address, so the sealer must live as long as they are used.
  services.sealer = &sealer;
  auto logged = intent_logging::mcp_log_intent(
      {.agent_id = "MCP Agent", .intent = "Drop the legacy cache", .intent_type = "refactor"}, context_at(f.repo.path()), services);
  ASSERT_EQ(logged.outcome, intent_logging::LogIntentOutcome::logged) << logged.error.value_or("");

  const stdfs::path key_path = f.home / "data" / "zelk" / "signing.key";
  // Checked before load_or_create, which would otherwise make a new key here and hide that the
  // sealer had put its own elsewhere.
  ASSERT_TRUE(stdfs::exists(key_path));
  auto key = zelk_attestation::keyfile::load_or_create(key_path);
  ASSERT_TRUE(key);

  const Json row = f.only_row();
  ASSERT_TRUE(row.contains("signed_block_id")) << row.dump();
  // The row names both the block and the key, which is all a reader needs to find the block file
  // and look up the key in the registry.
  EXPECT_EQ(row["key_id"], key->key_id());
  const std::string id = row["signed_block_id"].get<std::string>();
  const stdfs::path stored = f.repo / ".zelk" / "blocks" / (id + ".json");
  auto block = load_signed_block(stored);
  ASSERT_TRUE(block) << block.error().message();
  EXPECT_TRUE(zelk_attestation::verify_block(*block, key->verifying_key()));
  EXPECT_EQ(block->id.to_string(), id);
  EXPECT_EQ(block->provenance.actor, "did:zelk:agent/MCP-Agent");
  EXPECT_EQ(block->provenance.on_behalf_of, std::optional<std::string>("did:zelk:human/Lead-Dev-"));
  EXPECT_EQ(block->provenance.origin_host, "context-box");
  EXPECT_EQ(block->created_at.to_time_point(), at);
  EXPECT_EQ(block->intent.detail, std::optional<std::string>("Drop the legacy cache"));
  const Json body = zelk_blocks::block::to_json(*block)["payload"]["body"];
  EXPECT_EQ(body["human_id"], "Lead Dev.");
  // Logged as "refactor" and stored as "Refactor": the type is brought to its canonical spelling
  // before the block is signed.
  EXPECT_EQ(body["intent_type"], "Refactor");

  // Mirrored byte for byte, and the key is in the team registry once.
  EXPECT_EQ(gate_test::read_text(f.repo / ".zelk" / "attest" / (id + ".json")), gate_test::read_text(stored));
  const stdfs::path registry = f.repo / zelk_attestation::team_keys::registry_path();
  auto entries = zelk_attestation::team_keys::load_all(registry);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].key_id, key->key_id());
  EXPECT_EQ(entries[0].human_id, std::optional<std::string>("Lead Dev."));
  EXPECT_EQ(entries[0].email, std::optional<std::string>("dev@example.com"));
  EXPECT_TRUE(zelk_attestation::team_keys::resolve(registry, key->key_id()).has_value());

  // A second intent signs with the same key and adds no registry line.
  auto again = intent_logging::mcp_log_intent({.agent_id = "MCP Agent", .intent = "second", .intent_type = std::nullopt},
                                          context_at(f.repo.path()), services);
  ASSERT_EQ(again.outcome, intent_logging::LogIntentOutcome::logged);
  // Taken from the result because the log now has two rows, which only_row would report as a
  // failure.
  EXPECT_EQ(again.row["key_id"], key->key_id());
  EXPECT_NE(again.row["signed_block_id"], row["signed_block_id"]);
  EXPECT_EQ(zelk_attestation::team_keys::load_all(registry).size(), 1u);
}

// A host name and a human id that are not UTF-8: the block and the registry
// line are signed over the text they store, so both verify when read back.
TEST(IntentBlockSealer, EnvironmentThatIsNotUtf8StillLeavesAVerifiableBlockAndKey) {
  SealFixture f;
  ScopedEnv hostname{"HOSTNAME", std::string("box-\xff")};
  ScopedEnv human{"ZELK_HUMAN_ID", std::string("Lead\xfe Dev")};
  // C3 opens a two-byte sequence, but "(" cannot continue it. Only the C3 is replaced and the
  // bracket survives, as the last check of this test expects.
  ScopedEnv login{"ZELK_GITHUB_LOGIN", std::string("gh\xc3(")};
  // Taken after the three guards above, so that the malformed values are the ones the sealer sees.
  const repo::Context process = repo::Context::from_process();
  BlockSealer sealer(manifest_sig::default_signing_key_path(process).value(), process);
  intent_seams::IntentServices services;
  services.sealer = &sealer;
  auto logged = intent_logging::mcp_log_intent({.agent_id = "MCP Agent", .intent = "Tidy", .intent_type = std::nullopt},
                                           context_at(f.repo.path()), services);
  ASSERT_EQ(logged.outcome, intent_logging::LogIntentOutcome::logged) << logged.error.value_or("");
  auto key = zelk_attestation::keyfile::load_or_create(f.home / "data" / "zelk" / "signing.key");
  ASSERT_TRUE(key);

  const Json row = f.only_row();
  ASSERT_TRUE(row.contains("signed_block_id")) << row.dump();
  const std::string id = row["signed_block_id"].get<std::string>();
  auto block = load_signed_block(f.repo / ".zelk" / "blocks" / (id + ".json"));
  ASSERT_TRUE(block) << block.error().message();
  // EF BF BD is U+FFFD in UTF-8, so the 5 bytes of the host name become 7. sign_and_persist
  // refuses malformed text, so the replacement has to happen before the block reaches it.
  EXPECT_EQ(block->provenance.origin_host, "box-\xef\xbf\xbd");
  EXPECT_EQ(zelk_blocks::block::to_json(*block)["payload"]["body"]["human_id"], "Lead\xef\xbf\xbd Dev");
  auto verified = zelk_attestation::verify_block(*block, key->verifying_key());
  EXPECT_TRUE(verified) << verified.error().message();

  // openssl agrees, over the signing bytes of the block as stored.
  auto canon = zelk_blocks::canonicalization::canonicalize_for_signing(*block);
  auto sig = zelk::crypto::base64_decode(block->provenance.signature->sig_b64);
  // Both are needed: the canonical bytes and the decoded signature are dereferenced below.
  ASSERT_TRUE(canon && sig);
  const auto& pub = key->public_key();
  std::string spki = *zelk::crypto::hex_decode("302a300506032b6570032100");
  spki.append(reinterpret_cast<const char*>(pub.data()), pub.size());
  gate_test::write_text(f.home / "pub.pem", "-----BEGIN PUBLIC KEY-----\n" + zelk::crypto::base64_encode(spki) +
                                                "\n-----END PUBLIC KEY-----\n");
  gate_test::write_text(f.home / "canon.bin", zelk_blocks::canonicalization::to_string(*canon));
  gate_test::write_text(f.home / "sig.bin", *sig);
  auto peer = gate_test::run("openssl", {"pkeyutl", "-verify", "-pubin", "-inkey", (f.home / "pub.pem").string(),
                                         "-rawin", "-in", (f.home / "canon.bin").string(), "-sigfile",
                                         (f.home / "sig.bin").string()});
  EXPECT_EQ(peer.exit_code, 0) << peer.out << peer.err;

  const stdfs::path registry = f.repo / zelk_attestation::team_keys::registry_path();
  // The registry line is looked up by key id, and its texts must show the same replacement as the
  // block.
  auto entry = zelk_attestation::team_keys::entry_for(registry, key->key_id());
  ASSERT_TRUE(entry) << gate_test::read_text(registry);
  EXPECT_EQ(entry->human_id, "Lead\xef\xbf\xbd Dev");
  EXPECT_EQ(entry->github_login, "gh\xef\xbf\xbd(");
}

TEST(IntentBlockSealer, NoKeyMeansNoBlockButTheIntentIsLogged) {
  SealFixture f;
  // A file stands where a directory is needed, so the key can be neither loaded nor created,
  // whatever rights the user has.
  gate_test::write_text(f.home / "blocker", "a file where the key's directory must go");
  BlockSealer sealer(f.home / "blocker" / "signing.key", repo::Context::from_process());
  intent_seams::IntentServices services;
  services.sealer = &sealer;
  auto logged = intent_logging::mcp_log_intent({.agent_id = "MCP Agent", .intent = "x", .intent_type = std::nullopt},
                                           context_at(f.repo.path()), services);
  ASSERT_EQ(logged.outcome, intent_logging::LogIntentOutcome::logged);
  const Json row = f.only_row();
  // An unsealed row lacks both members altogether; they are not written as null or empty.
  EXPECT_FALSE(row.contains("signed_block_id"));
  EXPECT_FALSE(row.contains("key_id"));
  // The missing key must be noticed before any directory for blocks is made, or an empty one would
  // stay behind.
  EXPECT_FALSE(stdfs::exists(f.repo / ".zelk" / "blocks"));
}

}  // namespace
}  // namespace zelk::intent_block
