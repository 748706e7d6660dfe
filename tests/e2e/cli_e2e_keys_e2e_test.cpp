// zelk keys end to end for the end-to-end keys: an identity made, exported and imported, and an
// organisation's content key fetched wrapped from a loopback stand-in of the cloud, unwrapped,
// cached 0600 and made active.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "zelk/crypto.hpp"
#include "zelk/json.hpp"
#include "zelk_run.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;

// st starts zeroed, so a path that cannot be read gives 0 and fails the comparisons with 0600.
// lstat reports a symbolic link's own mode, not its target's.
mode_t mode_of(const stdfs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(CliE2eKeysE2E, InitExportImportAndUnlockAgainstTheStub) {
  zelk_test::GitRepo repo;
  // Each call is a new process in the same repository and HOME, so the steps build on one another
  // through the files the earlier ones left.
  auto zelk = [&](const std::vector<std::string>& args, const zelk_e2e::Env& extra = {}) {
    return zelk_e2e::run_zelk(args, repo.root(), repo.home(), extra);
  };
  EXPECT_EQ(zelk({"keys", "show"}).out, "✗ no identity — run `zelk keys init --passphrase ...`\n");
  auto made = zelk({"keys", "init", "--passphrase", "pw"});
  ASSERT_EQ(made.exit_code, 0) << made.out;
  // The prefix is measured in bytes, which counts the multi-byte check mark correctly. 44 is the
  // base64 length of a 32-byte key: eleven groups of four characters, the last one padded.
  const std::string pub = made.out.substr(std::strlen("✓ identity generated. pubkey: "), 44);
  EXPECT_EQ(zelk({"keys", "show"}).out, pub + "\n");
  // The refusal must leave the first identity alone, since the unlocks further down still open it
  // with "pw".
  EXPECT_EQ(zelk({"keys", "init", "--passphrase", "x"}).out,
            "✗ identity already exists. `zelk keys export` then delete .zelk/keys to rotate.\n");
  ASSERT_EQ(zelk({"keys", "export", "--out", "id.json"}).exit_code, 0);
  EXPECT_EQ(mode_of(repo.root() / "id.json"), 0600u);
  EXPECT_EQ(zelk({"keys", "export", "--out", "missing/dir/id.json"}).exit_code, 1);
  // With the directory gone, the same public key can come back only through id.json.
  stdfs::remove_all(repo.root() / ".zelk" / "keys");
  EXPECT_EQ(zelk({"keys", "import", "--file", "id.json"}).out, "✓ identity imported\n");
  EXPECT_EQ(zelk({"keys", "show"}).out, pub + "\n");

  // The service wraps a content key to the member's public key.
  zelk::crypto::X25519Key member{}, eph_secret{};
  auto member_bytes = *zelk::crypto::base64_decode(pub);
  std::memcpy(member.data(), member_bytes.data(), 32);
  // Any fixed bytes will do as the ephemeral secret; they keep the exchange the same from run to
  // run.
  eph_secret.fill(9);
  const auto eph_public = zelk::crypto::x25519_public(eph_secret);
  // X25519 gives the same secret from this pair as from the member's secret and eph_public, so the
  // wrapping side needs nothing private from zelk.
  const auto shared = *zelk::crypto::x25519_shared(eph_secret, member);
  const std::string content(32, 'c');
  const std::string nonce(12, 'n');
  const std::string wrapped = *zelk::crypto::chacha20poly1305_seal(
      std::string_view(reinterpret_cast<const char*>(shared.data()), 32), nonce, content);
  // The stub's handler captures this object by reference and serialises it per request, so the
  // edits to it below change what the next unlock receives.
  zelk::Json answer = {{"org_id", "org-1"},
                       {"key_version", 7},
                       {"wrapped_content_key_b64", zelk::crypto::base64_encode(wrapped)},
                       {"wrap_nonce_b64", zelk::crypto::base64_encode(nonce)},
                       {"ephemeral_public_key_b64", zelk::crypto::base64_encode(std::string_view(
                                                         reinterpret_cast<const char*>(eph_public.data()), 32))}};
  zelk_test::StubHttpServer server([&](const zelk_test::StubRequest& r) {
    if (r.target.starts_with("/api/v2/keys/wrapped")) return zelk_test::StubResponse{200, zelk::json::dump(answer), {}};
    if (r.target == "/api/v2/keys/rotate") return zelk_test::StubResponse{403, "{}", {}};
    return zelk_test::StubResponse{404, "{}", {}};
  });
  const zelk_e2e::Env cloud = {{"ZELK_CLOUD_URL", server.origin()}, {"ZELK_CLOUD_TOKEN", "tok"}};
  // A wrong passphrase has to be caught before any network traffic, which the empty request list
  // confirms.
  EXPECT_EQ(zelk({"keys", "unlock", "a b/c", "--passphrase", "nope"}, cloud).out, "✗ bad passphrase\n");
  EXPECT_TRUE(server.requests().empty());
  auto unlocked = zelk({"keys", "unlock", "a b/c", "--passphrase", "pw"}, cloud);
  ASSERT_EQ(unlocked.exit_code, 0) << unlocked.out;
  EXPECT_EQ(unlocked.out, "✓ unlocked E2E for org a b/c (key_version 7). Seal active on next push.\n");
  ASSERT_EQ(server.requests().size(), 1u);
  // The slug travels as one query value: the space becomes %20 and the slash %2F.
  EXPECT_EQ(server.requests()[0].target, "/api/v2/keys/wrapped?org_slug=a%20b%2Fc");
  EXPECT_EQ(server.requests()[0].headers.at("authorization"), "Bearer tok");
  const stdfs::path keys = repo.root() / ".zelk" / "keys";
  auto cache = zelk::json::parse(zelk_test::read_text(keys / "cache.json"));
  ASSERT_TRUE(cache);
  EXPECT_EQ((*cache)[0]["content_key_b64"], zelk::crypto::base64_encode(content));
  for (const char* f : {"identity.json", "cache.json", "active.json"}) EXPECT_EQ(mode_of(keys / f), 0600u) << f;
  EXPECT_EQ(zelk({"keys", "rotate", "--org-slug", "acme"}, cloud).out, "✗ HTTP 403 Forbidden\n");
  // 31 bytes are still valid base64, so it is the length check after decoding that has to refuse
  // them.
  answer["ephemeral_public_key_b64"] = zelk::crypto::base64_encode(std::string(31, 'e'));
  EXPECT_EQ(zelk({"keys", "unlock", "x", "--passphrase", "pw"}, cloud).out,
            "✗ ephemeral_public_key_b64 wrong length\n");
  // A version sent as a string counts as missing. The ephemeral key is still one byte short here,
  // so the message also shows that key_version is checked first.
  answer["key_version"] = "7";
  EXPECT_EQ(zelk({"keys", "unlock", "x", "--passphrase", "pw"}, cloud).out, "✗ response missing key_version\n");
}

// Inside single quotes the shell has no escape, so each quote closes the string, adds an escaped
// one and reopens it: a'b becomes 'a'\''b'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TEST(CliE2eKeysE2E, APassphraseNotGivenIsTypedAtTheTerminalOrPiped) {
  zelk_test::GitRepo repo;
  // Typed in a pseudo-terminal after the prompt.
  const std::string line = quoted(ZELK_BIN) + " keys init";
  // With -e, script returns the exit status of the command it ran, so the assertion below is about
  // zelk itself; the session record goes to /dev/null.
  auto typed = zelk_e2e::run_program("script", {"-qec", line, "/dev/null"}, repo.root(),
                                     zelk_e2e::quiet_env(repo.home()), std::string("pw\n"));
  ASSERT_EQ(typed.exit_code, 0) << typed.out << typed.err;
  EXPECT_NE(typed.out.find("Passphrase: "), std::string::npos) << typed.out;
  EXPECT_NE(typed.out.find("✓ identity generated. pubkey: "), std::string::npos) << typed.out;
  // Without a terminal it is one line of standard input; the identity opens only under "pw".
  auto piped = [&](const std::string& input) {
    return zelk_e2e::run_zelk({"keys", "unlock", "acme"}, repo.root(), repo.home(), {}, input);
  };
  EXPECT_EQ(piped("nope\n").out, "✗ bad passphrase\n");
  // Getting as far as the missing connection proves that the passphrase was accepted, with its
  // line ending stripped.
  EXPECT_EQ(piped("pw\n").out, "✗ not connected — run `zelk connect`\n");
  auto empty = piped("");
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_NE(empty.err.find("no passphrase on standard input"), std::string::npos) << empty.err;
}

}  // namespace
