/*
 * Checks where the signing key path points and what signing and verifying accept. The path tests
 * steer the lookup through environment variables or a hand-built context, inside temporary
 * directories. The signature test signs one document, then derives every broken variant from that
 * signed copy and compares the start of the error. Keys come from fixed seeds, so runs are
 * repeatable.
 */
#include "identity/manifest_sig/manifest_sig.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "zelk/json.hpp"

#include "guard/validate_tool/tests/gate_test_support.hpp"

namespace zelk::manifest_sig {
namespace {

using gate_test::ScopedEnv;
using gate_test::TempDir;
namespace stdfs = std::filesystem;

// Three settings of XDG_DATA_HOME under one HOME: unset, absolute and relative. The first and the
// last must give the same path.
TEST(ManifestSigKeyPath, DataHomeChoiceAndDirectoryCreation) {
  TempDir dir;
  // Outlives the inner blocks, so the fallback lands in the temporary directory and not in the
  // real home of whoever runs the test.
  ScopedEnv home("HOME", (dir / "home").string());
  {
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    auto path = default_signing_key_path(repo::Context::from_process());
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(*path, dir / "home" / ".local" / "share" / "zelk" / "signing.key");
    EXPECT_TRUE(stdfs::is_directory(path->parent_path()));
    EXPECT_FALSE(stdfs::exists(*path));  // the key file itself is not made
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", (dir / "xdg").string());
    auto path = default_signing_key_path(repo::Context::from_process());
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, dir / "xdg" / "zelk" / "signing.key");
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
    auto path = default_signing_key_path(repo::Context::from_process());
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, dir / "home" / ".local" / "share" / "zelk" / "signing.key");
  }
}

// The process variables are set to decoys. A context made with at("/") carries neither of them, so
// the first lookup must fail, and the later ones must follow the context's own home and then its
// variable.
TEST(ManifestSigKeyPath, TheContextsVariablesAndHomeNotTheProcesss) {
  TempDir dir;
  ScopedEnv home("HOME", (dir / "process-home").string());
  ScopedEnv xdg("XDG_DATA_HOME", (dir / "process-xdg").string());
  repo::Context context = repo::Context::at("/");
  EXPECT_FALSE(default_signing_key_path(context));  // no home known, no variable
  context.home = dir / "home";
  EXPECT_EQ(*default_signing_key_path(context), dir / "home" / ".local" / "share" / "zelk" / "signing.key");
  context.env["XDG_DATA_HOME"] = (dir / "xdg").string();
  EXPECT_EQ(*default_signing_key_path(context), dir / "xdg" / "zelk" / "signing.key");
  // A lookup creates the directory it picks, so the missing decoy shows that the process variable
  // was not used.
  EXPECT_FALSE(stdfs::exists(dir / "process-xdg"));
}

TEST(ManifestSigKeyPath, UncreatableDirectoryIsReported) {
  TempDir dir;
  // The path needs blocker/zelk, which cannot be made below a regular file. Unlike a permission
  // bit, this also fails when the tests run as root.
  gate_test::write_text(dir / "blocker", "a file where a directory must go");
  ScopedEnv xdg("XDG_DATA_HOME", (dir / "blocker").string());
  auto path = default_signing_key_path(repo::Context::from_process());
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().message.starts_with("mkdir data_dir: ")) << path.error().message;
}

}  // namespace
}  // namespace zelk::manifest_sig

namespace zelk::manifest_sig {
namespace {

// A seed of equal bytes: the same n gives the same key each time, and different n give different
// keys.
zelk_attestation::SigningKey key_of(std::uint8_t n) {
  zelk_attestation::Seed seed{};
  seed.fill(n);
  return zelk_attestation::SigningKey::from_seed(seed);
}

TEST(ManifestSig, SignedOverTheCanonicalDocumentAndEveryRefusalInOrder) {
  const auto key = key_of(1), other = key_of(2);
  // Chosen to exercise the canonical form: members out of order at two levels, a non-ASCII letter,
  // and an old signature that must be replaced.
  auto doc = json::parse(R"({"z":[1,{"b":2,"a":"é"}],"a":true,"signature":{"old":1}})");
  ASSERT_TRUE(doc);
  auto signed_doc = sign_manifest(*doc, key);
  ASSERT_TRUE(signed_doc) << signed_doc.error().message;
  // Compares the dumped text, so the order of the envelope's members is pinned too. sig_b64 is
  // copied from the result itself; its value is checked by verifying below.
  EXPECT_EQ(json::dump((*signed_doc)["signature"]),
            R"({"algo":"ed25519","key_id":")" + key.key_id() + R"(","sig_b64":")" +
                (*signed_doc)["signature"]["sig_b64"].get<std::string>() + R"(","canonicalization":"jcs-rfc8785-v1"})");
  // Members are sorted at both levels while the array keeps its order: "z" moves behind
  // "signature", and "b" behind "a".
  EXPECT_EQ(*signed_bytes(*signed_doc), R"({"a":true,"signature":null,"z":[1,{"a":"é","b":2}]})");
  EXPECT_TRUE(verify_manifest(*signed_doc, key.verifying_key()));
  // A record added inside the envelope is not signed; re-signing is deterministic.
  Json with_rekor = *signed_doc;
  with_rekor["signature"]["rekor"] = Json{{"uuid", "u"}};
  EXPECT_TRUE(verify_manifest(with_rekor, key.verifying_key()));
  // Signing replaces the whole envelope, so the added record is gone and the result equals the
  // first signed document.
  EXPECT_EQ(*sign_manifest(with_rekor, key), *signed_doc);

  // `change` spoils a fresh copy of the signed document. Only the start of the message is
  // compared, because some tails come from the underlying libraries.
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string error;  // its start
    bool other_key = false;
  };
  // Where a case breaks two things, the expected text shows which check runs first: the key id
  // case has both a wrong key and an undecodable signature. The fraction also spoils the signed
  // content, yet fails in canonicalization before the signature is tried.
  const std::vector<Case> cases = {
      {"deep edit", [](Json& d) { d["z"][1]["b"] = 3; },
       "verify: signature did not verify — payload tampered or key mismatch"},
      {"no signature", [](Json& d) { d.erase("signature"); }, "no signature field"},
      {"an array", [](Json& d) { d = Json::array(); }, "no signature field"},
      {"null signature", [](Json& d) { d["signature"] = nullptr; }, "signature field is null"},
      {"no algo", [](Json& d) { d["signature"].erase("algo"); }, "missing envelope field: algo"},
      {"other algo", [](Json& d) { d["signature"]["algo"] = "rsa"; }, "unsupported algo: rsa"},
      {"other canon", [](Json& d) { d["signature"]["canonicalization"] = "x"; }, "unsupported canonicalization tag: x"},
      {"key id checked before the signature", [](Json& d) { d["signature"]["sig_b64"] = "!"; },
       "key_id mismatch: claimed " + key.key_id() + " supplied " + other.key_id(), true},
      {"padded signature", [](Json& d) { d["signature"]["sig_b64"] = d["signature"]["sig_b64"].get<std::string>() + "=="; },
       "sig b64: "},
      {"a fraction", [](Json& d) { d["r"] = 0.5; }, "canonicalize: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json d = *signed_doc;
    c.change(d);
    auto r = verify_manifest(d, c.other_key ? other.verifying_key() : key.verifying_key());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
  }
  // Signing refuses a fraction with the same prefix as verifying, since both go through
  // signed_bytes.
  auto fractional = sign_manifest(*json::parse(R"({"r":1.5})"), key);
  ASSERT_FALSE(fractional);
  EXPECT_TRUE(fractional.error().message.starts_with("canonicalize: ")) << fractional.error().message;
  EXPECT_FALSE(sign_manifest(Json::array(), key));
  EXPECT_TRUE(sign_manifest(Json(), key));  // null is an empty object
}

}  // namespace
}  // namespace zelk::manifest_sig
