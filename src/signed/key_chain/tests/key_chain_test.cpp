#include "signed/key_chain/key_chain.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <sstream>

#include "identity/manifest_sig/manifest_sig.hpp"
#include "intent/intent_block/intent_block.hpp"
#include "intent/intent_block/rekor_publish.hpp"
#include "signed/test_support/stand_ins.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/proc.hpp"
#include "zelk_attestation/block.hpp"
#include "zelk_attestation/keyfile.hpp"
#include "zelk_blocks/canonicalization.hpp"
#include "zelk_attestation/team_keys.hpp"
#include "zelk_test/support.hpp"
#include "zelk_test/waiting.hpp"

namespace zelk::key_chain {
namespace {

namespace stdfs = std::filesystem;
namespace att = zelk_attestation;
using zelk_signed_test::RekorStandIn;
using zelk_signed_test::RotationCloud;

// A working directory with its own home (so its own signing key) and, when
// given, a cloud address and token in its environment.
struct Machine {
  zelk_test::TempDir dir{"zelk-keys"};
  repo::Context context;
  config::ZelkConfig config;

  // Without an address the cloud variables stay unset, which makes cloud calls report "skipped"
  // with reason "no_cloud_url".
  explicit Machine(const std::optional<std::string>& cloud = std::nullopt) {
    context.cwd = dir / "repo";
    context.home = dir / "home";
    stdfs::create_directories(context.cwd);
    stdfs::create_directories(*context.home);
    if (cloud) {
      context.env["ZELK_CLOUD_URL"] = *cloud;
      context.env["ZELK_CLOUD_TOKEN"] = "tok";
    }
  }
  CloudSetup cloud() const { return {context, config}; }
  stdfs::path key_path() const { return *manifest_sig::default_signing_key_path(context); }
  // Reads the key file on each call and creates it when absent. After a rotation it therefore
  // returns the new key, and a test about a missing key must not call it beforehand.
  att::SigningKey key() const { return *att::keyfile::load_or_create(key_path()); }
  stdfs::path blocks() const { return context.cwd / ".zelk" / "blocks"; }

  // A sealed intent block signed by `signer` (this machine's key by default).
  std::string seal(const std::optional<att::SigningKey>& signer = std::nullopt,
                   std::vector<std::string> declared = {}, std::optional<std::vector<std::string>> actual = {}) {
    auto block = intent_block::build_intent_block("fix the parser", "MCP Agent", std::string("Lead Dev."), "host",
                                                  zelk_blocks::block::Timestamp::now_utc(), std::string("BugFix"));
    block.declared_impacts.writes_paths = std::move(declared);
    // With the default argument the optional is empty and the block records no actual impacts at
    // all, which differs from recording an empty list.
    if (actual) {
      block.actual_impacts.emplace();
      block.actual_impacts->writes_paths = *actual;
    }
    // Passing another signer yields a block that lies in this repository but does not match its
    // local key, as a teammate's block would.
    auto done = intent_block::sign_and_persist(std::move(block), signer ? *signer : key(), blocks());
    EXPECT_TRUE(done);
    return done ? done->id : "";
  }

  // Uses the JSON mode and parses what was printed, so the tests check the command's real output.
  // It needs an existing key file, so a test calls key() or seal() first.
  Json rotate() {
    std::ostringstream out;
    auto done = rotate_signing_key_cli(true, cloud(), out);
    EXPECT_TRUE(done) << (done ? "" : done.error().message);
    auto doc = json::parse(out.str());
    EXPECT_TRUE(doc) << out.str();
    return doc ? *doc : Json();
  }

  Result<Json> verify(const std::string& id, VerifyOptions options = {}) {
    // Fills in the real cloud pull only when the test brought no callback of its own, which lets a
    // test simulate a pull that does not happen.
    if (!options.pull_chain) options.pull_chain = [this] { return pull_rotation_chain_from_cloud(cloud()); };
    return verify_block_structured(cloud(), id, options);
  }
};

// Takes the program as the first element and its arguments after it, so the list must not be
// empty.
proc::Output run(const std::vector<std::string>& args) {
  proc::Command c;
  c.program = args[0];
  c.args = {args.begin() + 1, args.end()};
  auto r = proc::run(c);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return r ? *r : proc::Output{};
}

TEST(KeyRotation, OlderBlockVerifiesThroughTheChainAndTheRotationBlockChecksWithOpensslUnderTheOldKey) {
  Machine m;
  // Taken before the rotation, because afterwards the old key exists nowhere on disk.
  const att::SigningKey old_key = m.key();
  const std::string old_block = m.seal();
  const Json result = m.rotate();
  const std::string rotation_id = result["rotation_block_id"].get<std::string>();
  EXPECT_EQ(result["old_key_id"], old_key.key_id());
  EXPECT_EQ(result["cloud"], (Json{{"status", "skipped"}, {"reason", "no_cloud_url"}}));
  // A skipped push reports no "pushed" value, so the summary field must be missing and not false.
  EXPECT_FALSE(result.contains("cloud_pushed"));
  EXPECT_NE(m.key().key_id(), old_key.key_id());
  // The key file must be readable and writable by its owner alone, also after its replacement. The
  // mask keeps just the nine permission bits.
  EXPECT_EQ(stdfs::status(m.key_path()).permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write);

  auto report = m.verify(old_block);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ((*report)["verified_via"], "rotation-chain");
  EXPECT_EQ((*report)["key_id"], old_key.key_id());
  const Json& chain = (*report)["recovered_via_chain"];
  // One rotation lies between the block's signer and the current key, so the chain has one hop,
  // and that hop must be the block the rotation just wrote.
  EXPECT_EQ(chain["hop_count"], 1);
  EXPECT_EQ(chain["hops"][0]["rotation_block_id"], rotation_id);
  // The rotation block was still in the local blocks directory, so nothing had to be fetched.
  EXPECT_EQ(chain["auto_pulled_from_cloud"], false);

  // openssl, given the old key's PEM, the signing form and the raw signature.
  auto block = intent_block::load_signed_block(m.blocks() / (rotation_id + ".json"));
  ASSERT_TRUE(block);
  EXPECT_EQ(block->intent.summary, "rotate signing key " + intent_block::truncate_summary(old_key.key_id(), 16) +
                                       " \u2192 " + intent_block::truncate_summary(m.key().key_id(), 16));
  // Rebuilds the exact bytes that were signed. Giving openssl the block's JSON file instead would
  // fail, as that file also contains the signature.
  auto canon = zelk_blocks::canonicalization::canonicalize_for_signing(*block);
  ASSERT_TRUE(canon);
  auto sig = crypto::base64_decode(block->provenance.signature->sig_b64);
  ASSERT_TRUE(sig);
  zelk_test::write_file(m.dir / "old.pem", rekor::public_key_pem(old_key.public_key()));
  zelk_test::write_file(m.dir / "new.pem", rekor::public_key_pem(m.key().public_key()));
  zelk_test::write_file(m.dir / "canon", zelk_blocks::canonicalization::to_string(*canon));
  zelk_test::write_file(m.dir / "sig", *sig);
  // Ed25519 signs the message itself and not a digest made beforehand, so -rawin hands openssl the
  // canonical bytes unhashed. This checks the signature without the program's own crypto code.
  auto check = [&](const char* pem) {
    return run({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", (m.dir / pem).string(), "-rawin", "-in",
                (m.dir / "canon").string(), "-sigfile", (m.dir / "sig").string()});
  };
  EXPECT_TRUE(check("old.pem").success()) << check("old.pem").err;
  // The negative half matters: it shows that the old key signed the block and that the check can
  // fail at all.
  EXPECT_FALSE(check("new.pem").success());
}

TEST(KeyRotation, FailsWithoutAKeyFileAndWritesNothing) {
  // The key helper is deliberately not called before the rotation, since it would create the file
  // whose absence is under test.
  Machine m;
  std::ostringstream out;
  auto done = rotate_signing_key_cli(true, m.cloud(), out);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().message.starts_with("rotate_key: ")) << done.error().message;
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(stdfs::exists(m.key_path()));
  // A missing directory shows that the command stopped before persisting a rotation block.
  EXPECT_FALSE(stdfs::exists(m.blocks()));
}

TEST(KeyRotation, AKeyFileThatCannotBeReplacedTakesItsRotationBlockAwayAgain) {
  // The key's directory is read-only to the rotation, which runs as `nobody`
  // under root (permissions do not bind root): the rotation block is written,
  // the key cannot be replaced, and the block goes again with the old key kept.
  Machine m;
  (void)m.key();
  const std::string old_seed = zelk_test::read_text(m.key_path());
  const stdfs::path key_dir = m.key_path().parent_path();
  // Stays empty for an ordinary user, who is already bound by the permissions and needs no change
  // of identity.
  std::optional<std::pair<uid_t, gid_t>> nobody;
  if (::geteuid() == 0) {
    const passwd* pw = ::getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    nobody = {pw->pw_uid, pw->pw_gid};
    // The whole tree changes owner so that the unprivileged user can read the key and write the
    // block; the one thing left to stop it is the mode set below.
    ASSERT_EQ(::lchown(m.dir.path().c_str(), pw->pw_uid, pw->pw_gid), 0);
    for (const auto& e : stdfs::recursive_directory_iterator(m.dir.path()))
      ASSERT_EQ(::lchown(e.path().c_str(), pw->pw_uid, pw->pw_gid), 0);
  }
  // Read and search permission still let the old key be loaded, but without write permission no
  // file can be created or renamed in the directory.
  stdfs::permissions(key_dir, stdfs::perms::owner_read | stdfs::perms::owner_exec);
  // Each return code marks one step: 10 for failing to drop privileges, 11 for still being root,
  // 12 for a rotation that succeeded, 13 for an unexpected message and 14 for output despite the
  // failure.
  const int code = zelk_test::run_bounded([&] {
    // Groups and gid go before the uid, because after setuid the process no longer has the
    // privilege to change them.
    if (nobody && (::setgroups(0, nullptr) != 0 || ::setgid(nobody->second) != 0 || ::setuid(nobody->first) != 0))
      return 10;
    if (::geteuid() == 0) return 11;
    std::ostringstream out;
    auto done = rotate_signing_key_cli(true, m.cloud(), out);
    if (done) return 12;
    if (!done.error().message.starts_with("rotate_key: ")) return 13;
    return out.str().empty() ? 0 : 14;
  });
  // Restored before the assertion below, which would leave the test early and keep the directory
  // unwritable.
  stdfs::permissions(key_dir, stdfs::perms::owner_all);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(zelk_test::read_text(m.key_path()), old_seed);
  ASSERT_TRUE(stdfs::is_directory(m.blocks()));  // the block was written there first
  // Nothing was sealed in this test, so the directory itself comes from the rotation, and its
  // being empty means the block was written and then removed.
  EXPECT_TRUE(stdfs::is_empty(m.blocks()));
}

// Sends the same server reply through both output modes: the JSON result must equal the expected
// outcome and the text must contain the expected line.
TEST(KeyRotation, CloudPushOutcomes) {
  struct Case {
    int status;
    std::string body;
    Json outcome;  // an "error" ending in ": " is a prefix
    std::string line;
  };
  const std::vector<Case> cases = {
      {201, R"({"deduped":true})", Json{{"status", "pushed"}, {"pushed", true}, {"deduped", true}, {"id", nullptr}},
       "  cloud:             pushed (deduped)\n"},
      {200, R"({"id":"r1"})", Json{{"status", "pushed"}, {"pushed", true}, {"deduped", false}, {"id", "r1"}},
       "  cloud:             pushed\n"},
      {500, "{}", Json{{"status", "error"}, {"pushed", false}, {"error", "HTTP 500"}},
       "  cloud:             error \u2014 HTTP 500\n"},
      {200, "not json", Json{{"status", "error"}, {"pushed", false}, {"error", "parse: "}},
       "  cloud:             error \u2014 parse: "},
  };
  for (const auto& c : cases) {
    zelk_test::StubHttpServer cloud([&](const zelk_test::StubRequest&) {
      return zelk_test::StubResponse{c.status, c.body, {}};
    });
    // The extra slashes must vanish from the request: the target checked below is
    // "/api/v2/key-rotations" with a single leading slash.
    Machine m(cloud.origin() + "///");
    (void)m.key();
    Json result = m.rotate();
    Json outcome = result["cloud"];
    // What follows the prefix is the parser's own wording, so it is cut off before the comparison
    // to keep the test independent of it.
    if (c.outcome.value("error", "") == "parse: ") {
      EXPECT_TRUE(outcome["error"].get<std::string>().starts_with("parse: ")) << outcome.dump();
      outcome["error"] = "parse: ";
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(result["cloud_pushed"], c.outcome["pushed"]);
    std::ostringstream text;
    // This is a second, full rotation that starts from the key the first one installed, not a
    // reprint of the first result.
    ASSERT_TRUE(rotate_signing_key_cli(false, m.cloud(), text));
    EXPECT_NE(text.str().find(c.line), std::string::npos) << text.str();

    const auto requests = cloud.requests();
    // One push for the JSON run and one for the text run. The first request is compared below
    // because its ids are those in the parsed result.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/v2/key-rotations");
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer tok");
    auto record = json::parse(requests[0].body);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["rotation_block_id"], result["rotation_block_id"]);
    EXPECT_EQ((*record)["old_key_id"], result["old_key_id"]);
  }
}

TEST(RotationPull, MaterialisesTheChainOnAFreshMachineAndIsIdempotent) {
  RotationCloud cloud;
  Machine author(cloud.origin());
  const att::SigningKey old_key = author.key();
  const std::string old_block = author.seal();
  author.rotate();
  ASSERT_EQ(cloud.records().size(), 1u);
  const std::string rotation_id = cloud.records()[0]["rotation_block_id"].get<std::string>();

  // Has its own home and repository, so what it learns of the author's rotation can come only from
  // the cloud.
  Machine fresh(cloud.origin());
  std::ostringstream out;
  ASSERT_TRUE(pull_rotation_chain_cli(false, fresh.cloud(), out));
  EXPECT_EQ(out.str(), "\u2713 sigstore-pull complete\n  pulled:           1\n  skipped_existing: 0\n");
  // The second pull finds the block's file in place and lists the id as skipped, leaving "pulled"
  // empty.
  const Json second = pull_rotation_chain_from_cloud(fresh.cloud());
  EXPECT_EQ(second["pulled"], Json::array());
  EXPECT_EQ(second["skipped_existing"], Json::array({rotation_id}));
  // The space in the agent id must arrive percent-encoded as %20, not as a plus sign.
  EXPECT_TRUE(cloud.requests().back().target.ends_with("?agent_id=MCP%20Agent")) << cloud.requests().back().target;

  // The pulled block verifies as the author's rotation under the old key.
  auto pulled = intent_block::load_signed_block(fresh.blocks() / (rotation_id + ".json"));
  ASSERT_TRUE(pulled);
  // The record carries the canonical form and the signature separately, so this passes only if the
  // pull joined them again without changing what was signed.
  EXPECT_TRUE(att::verify_block(*pulled, old_key.verifying_key()));
}

// Five bad rows come before one good one: an empty signature, an id with path parts, base64 whose
// length is not a multiple of four, an id that differs from the block's own, and a block without
// provenance. The last row must still be written, so one bad row may not end the pull.
TEST(RotationPull, RowsThatCannotBeMaterialisedAreReportedOneByOne) {
  RotationCloud cloud;
  Machine m(cloud.origin());
  const std::string canon = crypto::base64_encode(R"({"id":"abc","provenance":{}})");
  cloud.set_records({
      Json{{"rotation_block_id", "abc"}, {"block_canon_b64", canon}, {"sig_b64", ""}, {"old_key_id", "k"}},
      Json{{"rotation_block_id", "../../escape"}, {"block_canon_b64", canon}, {"sig_b64", "s"}, {"old_key_id", "k"}},
      Json{{"rotation_block_id", "abc"}, {"block_canon_b64", "e30"}, {"sig_b64", "s"}, {"old_key_id", "k"}},
      Json{{"rotation_block_id", "xyz"}, {"block_canon_b64", canon}, {"sig_b64", "s"}, {"old_key_id", "k"}},
      Json{{"rotation_block_id", "abc"}, {"block_canon_b64", crypto::base64_encode(R"({"id":"abc"})")},
           {"sig_b64", "s"}, {"old_key_id", "k"}},
      Json{{"rotation_block_id", "abc"}, {"block_canon_b64", canon}, {"sig_b64", "s"}, {"old_key_id", "k"}},
  });
  const Json report = pull_rotation_chain_from_cloud(m.cloud());
  const Json& errors = report["errors"];
  ASSERT_EQ(errors.size(), 5u) << report.dump();
  // The first error names the row by its zero-based index, while the second names it by block id.
  EXPECT_EQ(errors[0], (Json{{"row", 0}, {"error", "row missing required field"}}));
  EXPECT_EQ(errors[1]["block_id"], "../../escape");
  EXPECT_TRUE(errors[2]["error"].get<std::string>().starts_with("decode canon: "));
  // The row's id decides the file name, so it has to agree with the id inside the block; here
  // "xyz" is refused for a block that says "abc".
  EXPECT_EQ(errors[3]["error"], "canon id=abc != row block_id=xyz");
  EXPECT_EQ(errors[4]["error"], "canon missing provenance");
  EXPECT_EQ(report["pulled"], Json::array({"abc"}));
  // From the blocks directory, the id "../../escape" would lead two levels up to this path.
  EXPECT_FALSE(stdfs::exists(m.context.cwd / "escape.json"));
  // Compared as text, so the order of the fields counts as well. The signature's key_id comes from
  // the row's old_key_id, and state and attestations are filled in although the canonical form had
  // neither.
  auto written = json::parse(zelk_test::read_text(m.blocks() / "abc.json"));
  ASSERT_TRUE(written);
  EXPECT_EQ(json::dump(*written),
            R"({"id":"abc","provenance":{"signature":{"algo":"ed25519","key_id":"k","sig_b64":"s"}},)"
            R"("state":"completed","attestations":{"items":[]}})");
}

// Here the reply as a whole is unusable, so there are no rows to report and the blocks directory
// must not even be created.
TEST(RotationPull, WholeRequestFailuresWriteNothing) {
  struct Case {
    std::optional<std::string> body;  // none: no cloud configured
    Json report;
    std::string text;
  };
  const std::vector<Case> cases = {
      {std::nullopt, Json{{"status", "skipped"}, {"reason", "no_cloud_url"}},
       "\u2717 sigstore-pull skipped (no_cloud_url)\n"},
      {R"({"rotations":{}})", Json{{"status", "error"}, {"error", "response missing rotations[]"}},
       "\u2717 sigstore-pull error: response missing rotations[]\n"},
      {R"({})", Json{{"status", "error"}, {"error", "response missing rotations[]"}}, ""},
  };
  for (const auto& c : cases) {
    zelk_test::StubHttpServer cloud([&](const zelk_test::StubRequest&) {
      return zelk_test::StubResponse{200, c.body.value_or(""), {}};
    });
    // Without a body the machine gets no cloud address, so the stub server runs but is not used in
    // that case.
    Machine m(c.body ? std::optional(cloud.origin()) : std::nullopt);
    EXPECT_EQ(pull_rotation_chain_from_cloud(m.cloud()), c.report);
    std::ostringstream out;
    auto done = pull_rotation_chain_cli(false, m.cloud(), out);
    // The command returns an error and still prints its explanation to the stream.
    ASSERT_FALSE(done);
    // An empty expected text means that the output is not compared for this case.
    if (!c.text.empty()) {
      EXPECT_EQ(out.str(), c.text);
    }
    EXPECT_FALSE(stdfs::exists(m.blocks()));
  }
}

TEST(RotationDrift, ComparesLocalRotationBlocksWithTheCloud) {
  RotationCloud cloud;
  Machine m(cloud.origin());
  // File name and block id are separate parameters because the comparison takes the id from the
  // content: b-copy.json holds block b.
  auto rotation_file = [&](const std::string& name, const std::string& id, const std::string& event) {
    zelk_test::write_file(m.blocks() / name, json::dump(Json{{"id", id},
                                                             {"kind", {{"kind", "sentinel_event"}}},
                                                             {"payload", {{"event_type", event}}}}));
  };
  rotation_file("a.json", "a", "key_rotation");
  rotation_file("b.json", "b", "key_rotation");
  rotation_file("b-copy.json", "b", "key_rotation");
  rotation_file("d.JSON", "d", "key_rotation");
  rotation_file("e.json", "e", "intent");
  cloud.set_records({Json{{"rotation_block_id", "c"}}, Json{{"rotation_block_id", "b"}}, Json{{"other", 1}}});
  // Locally a and b count, giving 2: the copy of b adds nothing, d.JSON fails on its upper-case
  // extension and e has another event type. The cloud also counts 2, since the record without a
  // rotation_block_id is ignored. That leaves a as local only, c as cloud only and b as synced.
  const Json report = cloud_rotation_chain_drift(m.cloud(), "MCP Agent");
  EXPECT_EQ(report, (Json{{"status", "ok"},
                          {"agent_id", "MCP Agent"},
                          {"local_count", 2},
                          {"cloud_count", 2},
                          {"local_only", {"a"}},
                          {"cloud_only", {"c"}},
                          {"synced", {"b"}}}));
  // With no address configured the report has no counts, so a skipped comparison cannot be
  // mistaken for an empty chain.
  Machine offline;
  EXPECT_EQ(cloud_rotation_chain_drift(offline.cloud(), "MCP Agent"),
            (Json{{"status", "skipped"}, {"reason", "no_cloud_url"}}));
}

TEST(BlockVerification, FindsTheSignerWhereverItsKeyIs) {
  // Local key; a teammate's key in the registry; the chain found only in
  // .zelk/attest; the chain pulled from the cloud; an unknown id; ids with a
  // path in them.
  RotationCloud cloud;
  Machine m(cloud.origin());
  // Declares a write to b but records writes to a, b and a. Removing the declared path leaves a
  // twice, so the report below keeps duplicates and order.
  const std::string local_block = m.seal(std::nullopt, {"b"}, std::vector<std::string>{"a", "b", "a"});
  auto report = m.verify(local_block);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ((*report)["verified_via"], "local");
  EXPECT_FALSE(report->contains("recovered_via_chain"));
  EXPECT_FALSE(report->contains("verified_via_team"));
  // The sealed name was "Lead Dev."; the space and the full stop each become a hyphen.
  EXPECT_EQ((*report)["human_id"], "did:zelk:human/Lead-Dev-");
  EXPECT_EQ((*report)["intent_type"], "BugFix");
  EXPECT_EQ((*report)["rekor"], (Json{{"status", "none"}}));
  EXPECT_EQ((*report)["undeclared_writes"], Json::array({"a", "a"}));

  // This key is never stored as the machine's own, so a block it signs can be verified only
  // through the registry entry published below.
  const att::SigningKey mate = att::SigningKey::generate();
  att::team_keys::SelfIdentity who;
  who.human_id = "mate";
  who.email = "mate@example.com";
  ASSERT_TRUE(att::team_keys::publish_self(m.context.cwd / ".zelk/team/keys.jsonl", mate, who, 1));
  report = m.verify(m.seal(mate));
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ((*report)["verified_via"], "team-registry");
  EXPECT_EQ((*report)["verified_via_team"],
            (Json{{"key_id", mate.key_id()}, {"source", "team-registry"}, {"human_id", "mate"},
                  {"email", "mate@example.com"}}));

  // Rotate, then keep the rotation block only in .zelk/attest.
  const std::string old_block = m.seal();
  const Json rotated = m.rotate();
  const std::string rotation = rotated["rotation_block_id"].get<std::string>() + ".json";
  stdfs::create_directories(m.context.cwd / ".zelk" / "attest");
  stdfs::rename(m.blocks() / rotation, m.context.cwd / ".zelk" / "attest" / rotation);
  report = m.verify(old_block);
  ASSERT_TRUE(report) << report.error().message;
  // The cloud has a copy as well, but the local one in .zelk/attest must win, so no pull may be
  // reported.
  EXPECT_EQ((*report)["recovered_via_chain"]["auto_pulled_from_cloud"], false);

  // Without it anywhere, the cloud's copy is pulled.
  stdfs::remove(m.context.cwd / ".zelk" / "attest" / rotation);
  report = m.verify(old_block);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ((*report)["recovered_via_chain"]["auto_pulled_from_cloud"], true);
  // The pulled block is saved among the local blocks, so it has to be deleted again before the
  // next check.
  EXPECT_TRUE(stdfs::exists(m.blocks() / rotation));

  // A pull that does not happen ends the message with its status and reason.
  stdfs::remove(m.blocks() / rotation);
  VerifyOptions offline;
  offline.pull_chain = [] { return Json{{"status", "skipped"}, {"reason", "no_cloud_url"}}; };
  auto refused = m.verify(old_block, offline);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.ends_with("cloud auto-pull skipped: no_cloud_url")) << refused.error().message;
  // An empty reply leaves the status blank and the reason "unknown", which explains the gap before
  // the colon in the expected message.
  offline.pull_chain = [] { return Json::object(); };
  refused = m.verify(old_block, offline);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.ends_with("cloud auto-pull : unknown")) << refused.error().message;

  zelk_test::write_file(m.dir / "secret.json", "{}");
  for (const std::string id : {"0190d0b8-0000-7000-8000-000000000000", "../../secret", "a/b", "..", ""}) {
    // A well-formed but unknown id, ids with path parts and the empty id all get the same answer,
    // which quotes the id as given.
    auto missing = m.verify(id);
    ASSERT_FALSE(missing) << id;
    EXPECT_EQ(missing.error().message, "block not found: .zelk/blocks/" + id + ".json or .zelk/attest/" + id + ".json");
  }
}

TEST(BlockVerification, ChecksTheRekorEntryTheBlockRecords) {
  RekorStandIn log;
  Machine m;
  const std::string id = m.seal();
  const stdfs::path path = m.blocks() / (id + ".json");
  // Publishing also rewrites the block's file, adding the entry's uuid, its index and the log's
  // address under attestations.
  auto entry = intent_block::publish_signed_block_to_rekor(path, log.origin(), m.key().public_key());
  ASSERT_TRUE(entry) << entry.error().message();
  auto doc = json::parse(zelk_test::read_text(path));
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["attestations"]["rekor"],
            (Json{{"uuid", entry->uuid}, {"log_index", entry->log_index}, {"rekor_url", log.origin()}}));

  // Verification still succeeds after the file gained that record, so the record lies outside the
  // bytes the signature covers.
  auto report = m.verify(id);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ((*report)["rekor"]["status"], "verified");
  EXPECT_EQ((*report)["rekor"]["uuid"], entry->uuid);
  VerifyOptions skip;
  // Skipping reports "skipped", which stays distinct from "none", the status of a block that was
  // never published.
  skip.no_rekor = true;
  EXPECT_EQ((*m.verify(id, skip))["rekor"], (Json{{"status", "skipped"}}));

  // A second publication replaces the record; a damaged record fails.
  auto again = intent_block::publish_signed_block_to_rekor(path, log.origin(), m.key().public_key());
  ASSERT_TRUE(again);
  // The log keeps both entries, while the block remembers just the latest.
  EXPECT_EQ(log.entries(), 2u);
  EXPECT_EQ((*json::parse(zelk_test::read_text(path)))["attestations"]["rekor"]["uuid"], again->uuid);
  // The index must be a JSON integer: 12.0 is a float and "12" a string, and both are reported as
  // missing. The document edited here was read after the first publication, so writing it back
  // also undoes the second record.
  for (const Json& bad : {Json(12.0), Json("12")}) {
    (*doc)["attestations"]["rekor"]["log_index"] = bad;
    zelk_test::write_file(path, json::dump_pretty(*doc));
    auto failed = m.verify(id);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "attestations.rekor.log_index missing");
  }
}

TEST(RekorPublication, UnsignedBlocksAndRefusingLogsLeaveTheFileAlone) {
  RekorStandIn log;
  Machine m;
  const std::string id = m.seal();
  const stdfs::path path = m.blocks() / (id + ".json");
  auto doc = *json::parse(zelk_test::read_text(path));
  // Signing already happened in the helper, so the signature is nulled in the saved file to obtain
  // an unsigned block.
  doc["provenance"]["signature"] = nullptr;
  zelk_test::write_file(path, json::dump_pretty(doc));
  auto unsigned_block = intent_block::publish_signed_block_to_rekor(path, log.origin(), m.key().public_key());
  ASSERT_FALSE(unsigned_block);
  EXPECT_EQ(unsigned_block.error().message(), "sign: block has no signature");
  // The missing signature is noticed before any network traffic, so nothing of the block reaches
  // the log.
  EXPECT_TRUE(log.requests().empty());

  const std::string other = m.seal();
  const stdfs::path other_path = m.blocks() / (other + ".json");
  const std::string before = zelk_test::read_text(other_path);
  zelk_test::StubHttpServer refusing([](const zelk_test::StubRequest&) {
    return zelk_test::StubResponse{503, "down", {}};
  });
  auto refused = intent_block::publish_signed_block_to_rekor(other_path, refusing.origin(), m.key().public_key());
  ASSERT_FALSE(refused);
  // The message keeps the log's status and its reply body, here 503 and "down".
  EXPECT_EQ(refused.error().message(), "verify: rekor publish: rekor 503: down");
  // Comparing the full text shows that a refused publication leaves no partial record in the
  // block's file.
  EXPECT_EQ(zelk_test::read_text(other_path), before);

}

}  // namespace
}  // namespace zelk::key_chain
