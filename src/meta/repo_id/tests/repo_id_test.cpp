/*
 * Runs the repo-id command on temporary repositories and compares its result, its output and the
 * record on disk. The first test is one long sequence in which each step works on the
 * `.zelk/repo.json` left by the step before, so its steps cannot be reordered. The second lets
 * openssl judge the stored signature over the signed payload. The last covers places without a
 * work tree, where the command has to fail.
 */
#include "meta/repo_id/repo_id.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "zelk/crypto.hpp"
#include "zelk/json.hpp"
#include "zelk_attestation/repo_identity.hpp"
#include "zelk_test/support.hpp"

namespace zelk::meta::repo_id {
namespace {

namespace stdfs = std::filesystem;
using zelk_test::GitRepo;

// Keeps both, because the command can write a report and still end in an error.
struct Ran {
  Result<void> done;
  std::string out;
};

// Builds a new context and command for each call, so consecutive calls in a test meet through the
// files on disk. The plain `Paint` leaves the text comparable without colour codes.
Ran run(const stdfs::path& dir, RepoIdCommand::Kind kind, bool force, bool json_out) {
  std::ostringstream out;
  repo::Context context = repo::Context::at(dir);
  RepoIdCommand c;
  c.kind = kind;
  c.force = force;
  c.json = json_out;
  auto done = run_repo_id(context, c, out, term::Paint{});
  return {done, out.str()};
}

TEST(RepoId, InitMintsOnceAndShowVerifies) {
  GitRepo repo;
  stdfs::create_directories(repo.root() / "sub");
  // Before any mint, `show` succeeds and says so; a missing record is not a failure.
  auto shown = run(repo.root(), RepoIdCommand::Kind::show, false, true);
  ASSERT_TRUE(shown.done);
  EXPECT_EQ(shown.out, "{\"initialized\":false}\n");

  // Started in a subdirectory on purpose: the record has to appear at the root of the work tree
  // and not under `sub`.
  auto first = run(repo.root() / "sub", RepoIdCommand::Kind::init, false, true);
  ASSERT_TRUE(first.done) << first.done.error().message;
  const stdfs::path file = repo.root() / ".zelk" / "repo.json";
  ASSERT_TRUE(stdfs::exists(file));
  EXPECT_FALSE(stdfs::exists(repo.root() / "sub" / ".zelk"));
  // Kept to prove later that a second `init` leaves the file byte for byte as it was, not merely
  // with the same UUID.
  const std::string bytes = zelk_test::read_text(file);
  auto record = json::parse(first.out);
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["status"], "initialized");
  const std::string uuid = (*record)["repo_uuid"];
  EXPECT_EQ((*record)["room_id"], crypto::sha256_hex("zelk://repo/" + uuid));
  EXPECT_TRUE(std::string((*record)["created_at"]).ends_with("+00:00"));

  auto second = run(repo.root(), RepoIdCommand::Kind::init, false, true);
  ASSERT_TRUE(second.done);
  EXPECT_EQ((*json::parse(second.out))["status"], "already-initialized");
  EXPECT_EQ((*json::parse(second.out))["repo_uuid"], uuid);
  EXPECT_EQ(zelk_test::read_text(file), bytes);

  // Forcing gives a new UUID even though the present record is sound, and the room id changes with
  // it.
  auto forced = run(repo.root(), RepoIdCommand::Kind::init, true, true);
  ASSERT_TRUE(forced.done);
  EXPECT_NE((*json::parse(forced.out))["repo_uuid"], uuid);
  EXPECT_EQ((*json::parse(forced.out))["signer"], (*record)["signer"]);  // the key is reused

  auto text = run(repo.root(), RepoIdCommand::Kind::show, false, false);
  ASSERT_TRUE(text.done);
  EXPECT_TRUE(text.out.starts_with("Zelk repo identity  ✓ verified\n    uuid:    ")) << text.out;

  // A hand-edited room id: show fails after the INVALID summary, init refuses, --force replaces it.
  auto doc = json::parse(zelk_test::read_text(file));
  (*doc)["room_id"] = std::string(64, '0');
  // Only the room id is edited while UUID and signature stay, so the record still counts as signed
  // but no longer verifies. Removing the signature instead would lead to the unsigned path tested
  // below.
  zelk_test::write_text(file, json::dump_pretty(*doc) + "\n");
  auto bad = run(repo.root(), RepoIdCommand::Kind::show, false, false);
  ASSERT_FALSE(bad.done);
  EXPECT_TRUE(bad.out.starts_with("Zelk repo identity  ✗ INVALID\n")) << bad.out;
  EXPECT_TRUE(bad.done.error().message.starts_with("repo identity failed verification: "));
  auto refused = run(repo.root(), RepoIdCommand::Kind::init, false, false);
  ASSERT_FALSE(refused.done);
  EXPECT_TRUE(refused.done.error().message.starts_with("existing .zelk/repo.json fails verification: "));
  EXPECT_TRUE(run(repo.root(), RepoIdCommand::Kind::init, true, false).done);

  // A legacy override is replaced without --force.
  zelk_test::write_text(file, "{\"room_id\":\"old\"}\n");
  // The old room id is shown as stored. With no UUID, key or signature in the file, the following
  // `init` has nothing to verify and mints at once.
  auto legacy = run(repo.root(), RepoIdCommand::Kind::show, false, true);
  EXPECT_EQ(legacy.out, "{\"initialized\":true,\"signed\":false,\"room_id\":\"old\"}\n");
  auto upgraded = run(repo.root(), RepoIdCommand::Kind::init, false, true);
  ASSERT_TRUE(upgraded.done);
  EXPECT_EQ((*json::parse(upgraded.out))["status"], "initialized");
}

// Uses openssl so that the signature is judged by code other than the library that made it.
TEST(RepoId, OpensslAcceptsTheRecordsSignatureAndRefusesAnEditedOne) {
  GitRepo repo;
  ASSERT_TRUE(run(repo.root(), RepoIdCommand::Kind::init, false, true).done);
  auto m = zelk_attestation::RepoIdentityManifest::read(repo.root());
  ASSERT_TRUE(m && *m);
  // The two fields use different alphabets: the key is URL-safe base64, the signature standard
  // base64. Swapping the strict decoders would fail on characters such as "-" or "+".
  auto pk = crypto::base64url_decode_strict((*m)->pubkey);
  auto sig = crypto::base64_decode_strict((*m)->sig);
  ASSERT_TRUE(pk && sig);
  // The explicit 12 keeps the NUL byte at the end of the literal, which the pointer alone would
  // cut off.
  const std::string spki = std::string("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12) + *pk;
  const stdfs::path d = repo.outside();
  zelk_test::write_text(d / "pub.pem",
                        "-----BEGIN PUBLIC KEY-----\n" + crypto::base64_encode(spki) + "\n-----END PUBLIC KEY-----\n");
  zelk_test::write_text(d / "sig", *sig);
  // Rewrites only the message for each call, while key and signature files stay the same, so a
  // different exit code comes from the payload. 0 means accepted.
  auto judge = [&](const std::string& payload) {
    zelk_test::write_text(d / "msg", payload);
    return zelk_test::run("openssl", {"pkeyutl", "-verify", "-pubin", "-inkey", (d / "pub.pem").string(), "-rawin",
                                      "-in", (d / "msg").string(), "-sigfile", (d / "sig").string()})
        .exit_code;
  };
  EXPECT_EQ(judge((*m)->signing_payload()), 0);
  // A copy with another room id but the old signature. It is refused because the room id is part
  // of the signed payload.
  auto edited = **m;
  edited.room_id = std::string(64, 'f');
  EXPECT_NE(judge(edited.signing_payload()), 0);
}

// Both calls stop while looking for the work tree, before a key is loaded or created and before a
// record is written.
TEST(RepoId, BareRepositoriesAndOutsideGitTouchNothing) {
  zelk_test::TempDir dir;
  zelk_test::git(dir.path(), {"init", "-q", "--bare", "r.git"});
  auto bare = run(dir / "r.git", RepoIdCommand::Kind::init, false, false);
  ASSERT_FALSE(bare.done);
  EXPECT_EQ(bare.done.error().message, "bare repositories have no work tree to hold .zelk/repo.json");
  EXPECT_FALSE(stdfs::exists(dir / "r.git" / ".zelk"));
  // The search goes upwards, so this holds only while the temporary directory does not itself lie
  // inside a git repository.
  auto outside = run(dir.path(), RepoIdCommand::Kind::show, false, false);
  ASSERT_FALSE(outside.done);
  EXPECT_TRUE(outside.done.error().message.starts_with("not inside a git repository (")) << outside.done.error().message;
}

}  // namespace
}  // namespace zelk::meta::repo_id
