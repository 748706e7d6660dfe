// zelk keys sigstore-rotate / sigstore-pull and zelk attest verify / list end to end: the built
// binary in a real git repository with a temporary HOME, the cloud a loopback stand-in.
#include <gtest/gtest.h>

#include "signed/test_support/stand_ins.hpp"
#include "zelk/json.hpp"
#include "zelk_run.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk::Json;

// Drives the signing key, attestation and intent commands through the built binary, sharing one
// scratch repository and home directory per test. Each command is a separate process, so keys,
// blocks and logs pass from one step to the next only through files on disk, and the order of the
// calls matters. A cloud is present only for calls that are given its address and token as extra
// environment; the same command without them takes its offline path.
class CliKeysE2E : public ::testing::Test {
 protected:
  zelk::proc::Output zelk(const std::vector<std::string>& args, const zelk_e2e::Env& extra = {}) const {
    return zelk_e2e::run_zelk(args, repo.root(), repo.home(), extra);
  }
  // Signs an intent that declares a.rs as written and returns the block id from the JSON reply. A
  // failure is recorded without stopping the test, because fatal assertions cannot be used in a
  // function that returns a value; the caller then gets an empty id.
  std::string seal(const std::string& text) const {
    auto r = zelk({"sign-intent", text, "--writes", "a.rs"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    auto doc = zelk::json::parse(r.out);
    EXPECT_TRUE(doc && doc->contains("signed_block_id")) << r.out;
    return doc && doc->contains("signed_block_id") ? (*doc)["signed_block_id"].get<std::string>() : "";
  }
  // GoogleTest builds a new fixture for each test, so no key or block carries over between tests.
  zelk_test::GitRepo repo;
};

// Verifies one block by three routes in turn: the local key before rotation, the team registry
// after it, and the rotation chain once the registry file is gone. The block itself is never
// signed again.
TEST_F(CliKeysE2E, RotationKeepsOlderBlocksVerifiableThroughTheChain) {
  const std::string id = seal("fix the parser");
  auto local = zelk({"attest", "verify", id, "--json"});
  ASSERT_EQ(local.exit_code, 0) << local.out << local.err;
  auto report = zelk::json::parse(local.out);
  // Stops here if the output was not JSON, since the lines below dereference the result.
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["verified_via"], "local");
  EXPECT_EQ((*report)["declared_writes"], Json::array({"a.rs"}));

  auto rotated = zelk({"keys", "sigstore-rotate"});
  ASSERT_EQ(rotated.exit_code, 0) << rotated.out << rotated.err;
  EXPECT_TRUE(rotated.out.starts_with("\u2713 rotated sigstore signing key\n  rotation_block_id: ")) << rotated.out;
  EXPECT_NE(rotated.out.find("\n  cloud:             skipped (no_cloud_url)\n"), std::string::npos) << rotated.out;

  // The old key is still in the team registry, which is asked first; without
  // it the rotation chain links the old key to the new one.
  auto team = zelk({"attest", "verify", id, "--json"});
  ASSERT_EQ(team.exit_code, 0) << team.out << team.err;
  EXPECT_EQ((*zelk::json::parse(team.out))["verified_via"], "team-registry");
  stdfs::remove(repo.root() / ".zelk" / "team" / "keys.jsonl");
  auto chained = zelk({"attest", "verify", id});
  ASSERT_EQ(chained.exit_code, 0) << chained.out << chained.err;
  EXPECT_TRUE(chained.out.starts_with("\u2713 signature verified\n  block_id:   " + id + "\n")) << chained.out;
  EXPECT_NE(chained.out.find("  \u21b3 recovered via chain-walk: 1 rotation hop\n  rekor:      (none)\n"),
            std::string::npos)
      << chained.out;

  // The two blocks are the sealed intent and the one that the rotation wrote.
  auto listed = zelk({"attest", "list"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_TRUE(listed.out.ends_with("(2 blocks)\n")) << listed.out;
  auto bad_type = zelk({"attest", "list", "--type", "Chore"});
  EXPECT_NE(bad_type.exit_code, 0);

  // One value is a relative path and the other a well-formed id without a block. Both must end in
  // the same not-found message, with the value printed back unchanged.
  for (const std::string bad : {"../../etc/passwd", "0190d0b8-0000-7000-8000-000000000000"}) {
    auto missing = zelk({"attest", "verify", bad});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "\u2717 block not found: .zelk/blocks/" + bad + ".json or .zelk/attest/" + bad + ".json\n");
  }
}

TEST_F(CliKeysE2E, PullFromTheCloudIsIdempotentAndSkipsWithoutOne) {
  zelk_signed_test::RotationCloud cloud;
  const zelk_e2e::Env to_cloud = {{"ZELK_CLOUD_URL", cloud.origin()}, {"ZELK_CLOUD_TOKEN", "tok"}};
  // Sealing creates the key that the rotation needs; the returned id is not used.
  seal("first");
  auto rotated = zelk({"keys", "sigstore-rotate", "--json"}, to_cloud);
  ASSERT_EQ(rotated.exit_code, 0) << rotated.out << rotated.err;
  auto result = zelk::json::parse(rotated.out);
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["cloud_pushed"], true);
  const std::string rotation = (*result)["rotation_block_id"].get<std::string>();
  // The rotation block now exists only in the cloud. If the local copy stayed, the first pull
  // would have nothing to fetch and would count it as existing.
  stdfs::remove(repo.root() / ".zelk" / "blocks" / (rotation + ".json"));

  auto first = zelk({"keys", "sigstore-pull"}, to_cloud);
  EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
  EXPECT_EQ(first.out, "\u2713 sigstore-pull complete\n  pulled:           1\n  skipped_existing: 0\n");
  // The first pull restored the file, so the same block moves from pulled to skipped_existing.
  auto again = zelk({"keys", "sigstore-pull"}, to_cloud);
  EXPECT_EQ(again.out, "\u2713 sigstore-pull complete\n  pulled:           0\n  skipped_existing: 1\n");

  // Being offline gives status 1 in text form but 0 with --json, so a script reading the JSON has
  // to look at the status field.
  auto offline = zelk({"keys", "sigstore-pull"});
  EXPECT_EQ(offline.exit_code, 1);
  EXPECT_EQ(offline.out, "\u2717 sigstore-pull skipped (no_cloud_url)\n\u2717 skipped: no_cloud_url\n");
  auto offline_json = zelk({"keys", "sigstore-pull", "--json"});
  EXPECT_EQ(offline_json.exit_code, 0);
  EXPECT_EQ(offline_json.out, "{\n  \"status\": \"skipped\",\n  \"reason\": \"no_cloud_url\"\n}\n");
}

// Nothing is sealed first, so there is no key to rotate. The failure is a plain text line even
// though --json was given, and no blocks directory is left behind.
TEST_F(CliKeysE2E, RotationWithoutAKeyFailsWithACross) {
  auto r = zelk({"keys", "sigstore-rotate", "--json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.out.starts_with("\u2717 rotate_key: ")) << r.out;
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk" / "blocks"));
}

TEST_F(CliKeysE2E, IntentsReachTheCloudAsLoggedAndOnBackfill) {
  // Every request gets the same reply, whatever its path, so the target has to be checked from the
  // recorded requests.
  zelk_test::StubHttpServer cloud([](const zelk_test::StubRequest&) {
    return zelk_test::StubResponse{200, R"({"stored":1})", {}};
  });
  const zelk_e2e::Env to_cloud = {{"ZELK_CLOUD_URL", cloud.origin()}, {"ZELK_CLOUD_TOKEN", "tok"}};
  zelk_test::write_text(repo.root() / ".zelk/.gitignore", "");  // opted in, as `zelk enable` leaves it
  auto logged = zelk({"log-intent", "tidy the parser"}, to_cloud);
  ASSERT_EQ(logged.exit_code, 0) << logged.err;
  // The request is already recorded when the command returns, so no waiting is needed before
  // counting.
  ASSERT_EQ(cloud.requests().size(), 1u);
  EXPECT_EQ(cloud.requests()[0].target, "/api/v1/live/intents");
  auto body = zelk::json::parse(cloud.requests()[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["intents"][0]["intent"], "tidy the parser");

  auto pushed = zelk({"intents", "push", "--json"}, to_cloud);
  EXPECT_EQ(pushed.exit_code, 0) << pushed.out << pushed.err;
  // The intent sent when it was logged is read and sent again by the backfill. The comparison
  // stops at the opening quote of repo, leaving its value unchecked.
  EXPECT_TRUE(pushed.out.starts_with(R"({"read":1,"stored":1,"queued_batches":0,"repo":")")) << pushed.out;
  // Unlike the offline sigstore-pull, this refusal goes to standard error and leaves standard
  // output empty.
  auto offline = zelk({"intents", "push"});
  EXPECT_EQ(offline.exit_code, 1);
  EXPECT_EQ(offline.out, "");
  EXPECT_EQ(offline.err, "\u2717 not signed in to Zelk Cloud \u2014 run `zelk login` first\n");
}

}  // namespace
