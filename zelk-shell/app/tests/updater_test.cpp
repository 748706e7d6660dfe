/*
 * Runs the updater's check, download and version comparison against a loopback server that offers
 * a release signed with freshly made minisign keys. A check reads the release description and
 * compares its version with the current one; a download then fetches the file and keeps it in the
 * staging directory if its signature and trusted comment hold. The fixture's fields are what the
 * server sends, so a test changes them, under the mutex once requests may be running, to alter the
 * release. A test calls start() before its first request, because the release's URL is built from
 * the origin stored there.
 */
#include "updater/updater.hpp"

#include <sodium.h>

#include <mutex>

#include <gtest/gtest.h>

#include "zelk/json.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace zelk_shell::updater {
namespace {

namespace stdfs = std::filesystem;

// The length macro counts the terminating NUL, so the string is made one byte longer than the text
// and shortened again afterwards.
std::string b64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// An update server on the loopback with a release signed by throwaway keys
// of the minisign program; each test changes what it serves.
class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init returns 1 when the library is already initialised, as in later tests of the same
    // process, so just a negative value is a failure.
    ASSERT_GE(sodium_init(), 0);
    // The -W flag makes a key without a password, so neither this call nor the signing below stops
    // to ask for one.
    auto keys = zelk_test::run("minisign", {"-G", "-W", "-p", (dir.path() / "k.pub").string(), "-s",
                                            (dir.path() / "k.key").string()});
    ASSERT_TRUE(keys.success()) << keys.err;
    release_bytes = "new program bytes\n";
    zelk_test::write_text(dir.path() / "zelk-shell.bin", release_bytes);
    auto sig = zelk_test::run("minisign", {"-S", "-s", (dir.path() / "k.key").string(), "-m",
                                           (dir.path() / "zelk-shell.bin").string(), "-t", "zelk-shell 0.20.0"});
    ASSERT_TRUE(sig.success()) << sig.err;
    signature = zelk_test::read_text(dir.path() / "zelk-shell.bin.minisig");
    // The setting is the base64 of the whole public key file, comment line included, not just of
    // its key line.
    settings.pubkey = b64(zelk_test::read_text(dir.path() / "k.pub"));
    settings.current_version = "0.19.55";
    // The first endpoint answers 404, so a check succeeds only by going on to the second one,
    // where the target placeholder becomes linux.
    settings.endpoints = {server.origin() + "/missing/{{target}}/{{arch}}", server.origin() + "/update/{{target}}"};
  }

  // Called from the server's side while a test may be changing the release, so the fields are read
  // under the mutex.
  zelk_test::StubResponse serve(const zelk_test::StubRequest& r) {
    std::lock_guard lock(mutex);
    if (r.target == "/update/linux") {
      zelk::Json release = {{"version", version},
                            {"url", server_origin + "/files/zelk-shell.bin"},
                            {"signature", signature},
                            {"notes", "n"}};
      return {200, release.dump(), {{"Content-Type", "application/json"}}};
    }
    if (r.target == "/files/zelk-shell.bin") return {200, release_bytes, {}};
    return {404, "", {}};
  }

  zelk_test::TempDir dir;
  // Kept apart from the directory with the keys, so that an empty staging directory can prove that
  // a refused download left nothing behind.
  zelk_test::TempDir staging;
  std::mutex mutex;
  std::string version = "0.20.0";
  std::string release_bytes;
  std::string signature;
  std::string server_origin;
  zelk_test::StubHttpServer server{[this](const zelk_test::StubRequest& r) { return serve(r); }};
  Settings settings;

  void start() { server_origin = server.origin(); }
};

TEST_F(Updater, FindsANewerReleaseAndKeepsItOnlyWhenItsSignatureHolds) {
  start();
  auto found = check(settings);
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "0.20.0");
  auto path = download(settings, **found, staging.path());
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(zelk_test::read_text(*path), release_bytes);
  // With equal versions the check still succeeds but holds no release; being up to date is not an
  // error.
  settings.current_version = "0.20.0";
  auto none = check(settings);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST_F(Updater, ATamperedFileOrCommentChangesNothing) {
  start();
  auto found = check(settings);
  ASSERT_TRUE(found && found->has_value());
  Release release = **found;
  {
    std::lock_guard lock(mutex);
    // Flips one bit of the first byte and leaves the length as it was. The same step further down
    // restores the byte, so the second refusal is due to the comment alone.
    release_bytes[0] ^= 1;
  }
  auto refused = download(settings, release, staging.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the update was refused: signature does not match the file");
  EXPECT_TRUE(stdfs::is_empty(staging.path()));
  {
    std::lock_guard lock(mutex);
    release_bytes[0] ^= 1;
  }
  // The replacement is as long as the original, so just the version in the trusted comment differs
  // while the signature over the file still matches. That is why the message is a different one.
  release.signature.replace(release.signature.find("0.20.0"), 6, "9.99.9");
  refused = download(settings, release, staging.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the update was refused: trusted comment does not match its signature");
  EXPECT_TRUE(stdfs::is_empty(staging.path()));
}

TEST_F(Updater, AReleaseNameCannotLeaveTheDirectory) {
  start();
  // Decoded, %2F is a slash, which would turn the last part of the URL into a path that climbs two
  // directories up.
  Release r{"0.20.0", server_origin + "/files/..%2F..%2Fevil", signature, ""};
  EXPECT_FALSE(download(settings, r, staging.path()));
  r.url = "file:///etc/passwd";
  EXPECT_FALSE(download(settings, r, staging.path()));
  EXPECT_TRUE(stdfs::is_empty(staging.path()));
  // Parts are compared as numbers: as text, 10 would sort before 9. A missing part counts as zero,
  // so 1.0 equals 1.0.0.
  EXPECT_EQ(compare_versions("0.19.10", "0.19.9"), 1);
  EXPECT_EQ(compare_versions("1.0", "1.0.0"), 0);
  EXPECT_EQ(compare_versions("0.19.55", "0.20.0"), -1);
}

}  // namespace
}  // namespace zelk_shell::updater
