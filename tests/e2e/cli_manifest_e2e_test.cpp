// zelk keys sigstore-sign|sigstore-verify|sigstore-status|rekor-publish|rekor-verify and the
// delegate quorum of zelk refs end to end: the built binary in a real git repository with a
// temporary HOME, the transparency log a loopback stand-in.
#include <gtest/gtest.h>

#include <mutex>

#include "zelk/crypto.hpp"
#include "zelk/json.hpp"
#include "zelk_run.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk::Json;

class CliManifestE2E : public ::testing::Test {
 protected:
  zelk::proc::Output zelk(const std::vector<std::string>& args) const {
    return zelk_e2e::run_zelk(args, repo.root(), repo.home());
  }
  Json read_json(const std::string& name) const {
    auto j = zelk::json::parse(zelk_test::read_text(repo.root() / name));
    EXPECT_TRUE(j) << name;
    return j ? *j : Json();
  }
  // Whether openssl, given the private key file itself, accepts the manifest's signature over
  // its canonical bytes with `signature` null.
  bool openssl_accepts(const Json& manifest) const {
    const std::string seed = zelk_test::read_text(repo.home() / ".local" / "share" / "zelk" / "signing.key");
    const stdfs::path d = repo.outside();
    zelk_test::write_text(d / "key.pem", "-----BEGIN PRIVATE KEY-----\n" +
                                             zelk::crypto::base64_encode(std::string(
                                                 "\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20",
                                                 16) + seed) +
                                             "\n-----END PRIVATE KEY-----\n");
    Json copy = manifest;
    copy["signature"] = nullptr;
    zelk_test::write_text(d / "msg", *zelk::json::canonical(copy));
    zelk_test::write_text(d / "sig", *zelk::crypto::base64_decode(manifest["signature"]["sig_b64"].get<std::string>()));
    return zelk_test::run("openssl", {"pkeyutl", "-verify", "-inkey", (d / "key.pem").string(), "-rawin", "-in",
                                      (d / "msg").string(), "-sigfile", (d / "sig").string()})
               .exit_code == 0;
  }
  zelk_test::GitRepo repo;
};

TEST_F(CliManifestE2E, SignVerifyAndStatusOfTheLocalKey) {
  auto missing = zelk({"keys", "sigstore-status", "--json"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ((*zelk::json::parse(missing.out))["status"], "missing") << missing.out;

  repo.write("m.json", R"({"tools":[{"name":"b"},{"name":"a"}],"n":1,"signature":{"stale":true}})");
  const std::string original = zelk_test::read_text(repo.root() / "m.json");
  auto to_other = zelk({"keys", "sigstore-sign", "m.json", "--out", "s.json"});
  ASSERT_EQ(to_other.exit_code, 0) << to_other.out << to_other.err;
  EXPECT_EQ(zelk_test::read_text(repo.root() / "m.json"), original);
  auto signed_in_place = zelk({"keys", "sigstore-sign", "m.json"});
  ASSERT_EQ(signed_in_place.exit_code, 0) << signed_in_place.out;
  EXPECT_EQ(read_json("m.json"), read_json("s.json"));  // deterministic signatures
  const Json m = read_json("m.json");
  EXPECT_EQ(m["signature"].size(), 4u);  // the stale envelope replaced whole
  const std::string key_id = m["signature"]["key_id"];
  EXPECT_EQ(signed_in_place.out, "✓ manifest signed\n  key_id: " + key_id + "\n  out:    m.json\n");
  EXPECT_TRUE(openssl_accepts(m));
  Json tampered = m;
  tampered["tools"][0]["name"] = "c";
  EXPECT_FALSE(openssl_accepts(tampered));

  auto ok = zelk({"keys", "sigstore-verify", "m.json"});
  ASSERT_EQ(ok.exit_code, 0) << ok.out;
  EXPECT_EQ(ok.out, "✓ manifest signature verified\n  key_id:           " + key_id +
                        "\n  canonicalization: jcs-rfc8785-v1\n  algo:             ed25519\n");
  auto status = zelk({"keys", "sigstore-status"});
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_TRUE(status.out.starts_with("✓ signing key healthy\n  key_id:   " + key_id + "\n")) << status.out;

  zelk_test::write_text(repo.root() / "t.json", zelk::json::dump(tampered));
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> refusals = {
      {{"keys", "sigstore-verify", "t.json"},
       "✗ verify failed: verify: signature did not verify — payload tampered or key mismatch\n"},
      {{"keys", "sigstore-verify", "m.json", "--pubkey-b64", zelk::crypto::base64_encode(std::string(16, 'k'))},
       "✗ pubkey must be 32 bytes, got 16\n"},
      {{"keys", "sigstore-verify", "m.json", "--pubkey-b64", zelk::crypto::base64_encode_unpadded(std::string(32, 'k'))},
       "✗ decode --pubkey-b64: "},
      // The Ed25519 base point: a valid key, not the signer's.
      {{"keys", "sigstore-verify", "m.json", "--pubkey-b64", zelk::crypto::base64_encode("\x58" + std::string(31, '\x66'))},
       "✗ verify failed: key_id mismatch: claimed " + key_id + " supplied "},
  };
  for (std::size_t i = 0; i < refusals.size(); ++i) {
    SCOPED_TRACE(i);
    auto r = zelk(refusals[i].args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.out.starts_with(refusals[i].out)) << r.out;
  }
  auto absent = zelk({"keys", "sigstore-sign", "absent.json"});
  EXPECT_EQ(absent.exit_code, 1);
  EXPECT_EQ(absent.out, "✗ read absent.json: No such file or directory\n");
  repo.write("f.json", R"({"ratio":0.5})");
  auto fractional = zelk({"keys", "sigstore-sign", "f.json"});
  EXPECT_EQ(fractional.exit_code, 1);
  EXPECT_TRUE(fractional.out.starts_with("✗ sign: canonicalize: ")) << fractional.out;
}

TEST_F(CliManifestE2E, RekorPublishAndVerifyAgainstALoopbackLog) {
  std::mutex mu;
  std::string logged;
  int fail_status = 0;
  std::int64_t served_index = 7;
  zelk_test::StubHttpServer rekor([&](const zelk_test::StubRequest& req) {
    std::lock_guard<std::mutex> lock(mu);
    if (fail_status) return zelk_test::StubResponse{fail_status, "boom", {}};
    if (req.method == "POST" && req.target == "/api/v1/log/entries") {
      logged = req.body;
      return zelk_test::StubResponse{201, R"({"uuid-1":{"logIndex":7}})", {}};
    }
    if (req.method == "GET" && req.target == "/api/v1/log/entries/uuid-1")
      return zelk_test::StubResponse{
          200, R"({"uuid-1":{"logIndex":)" + std::to_string(served_index) + R"(,"body":")" +
                   zelk::crypto::base64_encode(logged) + R"("}})", {}};
    return zelk_test::StubResponse{404, "no", {}};
  });
  const std::string url = rekor.origin() + "//";

  repo.write("m.json", R"({"name":"tools","n":1})");
  auto unsigned_ = zelk({"keys", "rekor-publish", "m.json", "--rekor-url", url});
  EXPECT_EQ(unsigned_.exit_code, 1);
  EXPECT_EQ(unsigned_.out, "✗ manifest has no signature field — sign first\n");
  EXPECT_TRUE(rekor.requests().empty());

  ASSERT_EQ(zelk({"keys", "sigstore-sign", "m.json"}).exit_code, 0);
  const Json before = read_json("m.json");
  auto published = zelk({"keys", "rekor-publish", "m.json", "--rekor-url", url});
  ASSERT_EQ(published.exit_code, 0) << published.out << published.err;
  EXPECT_EQ(published.out, "✓ published to rekor\n  uuid:       uuid-1\n  log_index:  7\n  rekor_url:  " + url +
                               "\n  sidecar:    m.json.rekor.json\n");
  Json copy = before;
  copy["signature"] = nullptr;
  const std::string digest = zelk::crypto::sha256_hex(*zelk::json::canonical(copy));
  EXPECT_EQ(zelk_test::read_text(repo.root() / "m.json.rekor.json"),
            zelk::json::dump_pretty(Json{{"uuid", "uuid-1"}, {"log_index", 7}, {"rekor_url", url}, {"sha256_hex", digest}}));
  auto entry = zelk::json::parse(logged);
  ASSERT_TRUE(entry) << logged;
  EXPECT_EQ((*entry)["spec"]["data"]["hash"]["value"], digest);
  EXPECT_EQ((*entry)["spec"]["signature"]["content"], before["signature"]["sig_b64"]);
  const Json after = read_json("m.json");
  EXPECT_EQ(zelk::json::dump(after["signature"]["rekor"]),
            R"({"uuid":"uuid-1","log_index":7,"rekor_url":")" + url + R"("})");
  EXPECT_EQ(zelk({"keys", "sigstore-verify", "m.json"}).exit_code, 0);  // the record is outside the signed bytes

  auto verified = zelk({"keys", "rekor-verify", "m.json"});
  ASSERT_EQ(verified.exit_code, 0) << verified.out;
  EXPECT_EQ(verified.out, "✓ rekor entry verified\n  uuid:       uuid-1\n  log_index:  7\n  sha256:     " + digest + "\n");

  // An edit outside the signature keeps sig_b64 but no longer hashes to the logged digest.
  Json edited = after;
  edited["n"] = 2;
  zelk_test::write_text(repo.root() / "m.json", zelk::json::dump_pretty(edited));
  auto drift = zelk({"keys", "rekor-verify", "m.json"});
  EXPECT_EQ(drift.exit_code, 1);
  EXPECT_TRUE(drift.out.starts_with("✗ rekor verify: the manifest's canonical sha256 ")) << drift.out;
  zelk_test::write_text(repo.root() / "m.json", zelk::json::dump_pretty(after));

  // Odd replies of the log.
  served_index = 8;
  auto moved = zelk({"keys", "rekor-verify", "m.json"});
  EXPECT_EQ(moved.out, "✗ rekor verify: rekor entry does not match expected: logIndex 8 != expected 7\n");
  fail_status = 500;
  auto down = zelk({"keys", "rekor-publish", "m.json", "--rekor-url", url});
  EXPECT_EQ(down.out, "✗ rekor publish: rekor 500: boom\n");
  zelk_test::write_text(repo.root() / "m.json.rekor.json", R"({"uuid":"u","uuid":"v","log_index":1,"rekor_url":"x","sha256_hex":"y"})");
  auto twice = zelk({"keys", "rekor-verify", "m.json"});
  EXPECT_TRUE(twice.out.starts_with("✗ parse sidecar: duplicate field `uuid`")) << twice.out;
}

TEST_F(CliManifestE2E, QuorumOfOneMetThroughTheProgram) {
  repo.write("a.txt", "a\n");
  repo.git({"add", "."});
  repo.git({"commit", "-qm", "one"});
  ASSERT_EQ(zelk({"repo-id", "init"}).exit_code, 0);
  auto init = zelk({"refs", "quorum", "init", "--threshold", "1"});
  ASSERT_EQ(init.exit_code, 0) << init.out << init.err;
  EXPECT_NE(init.out.find("genesis policy — 1-of-1"), std::string::npos) << init.out;
  auto unsigned_ = zelk({"refs", "verify", "--quorum"});
  EXPECT_EQ(unsigned_.exit_code, 1);
  EXPECT_NE(unsigned_.out.find("QUORUM NOT MET (0/1"), std::string::npos) << unsigned_.out;
  ASSERT_EQ(zelk({"refs", "sign"}).exit_code, 0);
  auto met = zelk({"refs", "quorum", "verify", "--json"});
  EXPECT_EQ(met.exit_code, 0) << met.out << met.err;
  EXPECT_EQ((*zelk::json::parse(met.out))["quorum"]["met"], true) << met.out;
  auto again = zelk({"refs", "quorum", "init", "--threshold", "1"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.out << again.err;
}

}  // namespace
