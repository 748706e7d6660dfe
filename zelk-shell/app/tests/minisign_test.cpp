/*
 * Checks the signature verifier against the real minisign program, which must be installed for
 * these tests to pass. The setup makes two key pairs and a small file; `sign` produces a signature
 * with either key, and the tests pass it on unchanged or altered in one place. Refusals are
 * compared by message where the cause matters, so that a change is known to be caught by the check
 * meant for it.
 */
#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include "zelk_test/support.hpp"

namespace zelk_shell::updater {
namespace {

namespace stdfs = std::filesystem;

// Throwaway keys and signatures made by the minisign program itself.
class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto [pub, sec] : {std::pair{"a.pub", "a.key"}, std::pair{"b.pub", "b.key"}}) {
      // `-W` makes the secret key without a password, so neither this nor the later signing stops
      // to ask for one.
      auto r = zelk_test::run("minisign", {"-G", "-W", "-p", (dir.path() / pub).string(), "-s",
                                           (dir.path() / sec).string()});
      ASSERT_TRUE(r.success()) << r.err;
    }
    zelk_test::write_text(file(), "the update's bytes\n");
  }
  stdfs::path file() const { return dir.path() / "update.tar.gz"; }
  // Signs the file as it is on disk at the time of the call; the signature lands beside it, and a
  // second call replaces it.
  std::string sign(const char* key, bool legacy, const std::string& comment = "timestamp:1 file:update.tar.gz") {
    std::vector<std::string> args = {"-S", "-s", (dir.path() / key).string(), "-m", file().string(), "-t", comment};
    // Goes in right after `-S`. It asks for the legacy form, which signs the file itself and not a
    // hash of it.
    if (legacy) args.insert(args.begin() + 1, "-l");
    auto r = zelk_test::run("minisign", args);
    EXPECT_TRUE(r.success()) << r.err;
    return zelk_test::read_text(file().string() + ".minisig");
  }
  std::string key(const char* name) const { return zelk_test::read_text(dir.path() / name); }
  zelk_test::TempDir dir;
};

TEST_F(Minisign, AcceptsBothFormsByTheRightKey) {
  const std::string data = zelk_test::read_text(file());
  for (bool legacy : {false, true}) {
    auto v = verify_minisign(key("a.pub"), sign("a.key", legacy), data);
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(v->trusted_comment, "timestamp:1 file:update.tar.gz");
  }
  // The bare base64 key works as the whole file does.
  auto lines = key("a.pub");
  // Drops the comment line above the key, and the next step cuts the newline after it.
  auto bare = lines.substr(lines.find('\n') + 1);
  bare = bare.substr(0, bare.find('\n'));
  EXPECT_TRUE(verify_minisign(bare, sign("a.key", false), data));
}

TEST_F(Minisign, RefusesEveryChange) {
  const std::string data = zelk_test::read_text(file());
  const std::string sig = sign("a.key", false);
  std::string tampered = data;
  // Flips a single bit, so the length stays the same.
  tampered[0] ^= 1;
  EXPECT_EQ(verify_minisign(key("a.pub"), sig, tampered).error().message, "signature does not match the file");
  std::string comment = sig;
  // 11 is the length of `timestamp:1`, so just one digit changes. The file's own signature still
  // holds, and only the second one, which covers the comment, can catch this.
  comment.replace(comment.find("timestamp:1"), 11, "timestamp:2");
  EXPECT_EQ(verify_minisign(key("a.pub"), comment, data).error().message,
            "trusted comment does not match its signature");
  // A well-formed key that did not make the signature gets a message of its own, apart from the
  // one for altered data.
  EXPECT_EQ(verify_minisign(key("b.pub"), sig, data).error().message, "signed by another key");
  EXPECT_FALSE(verify_minisign(key("a.pub"), "garbage", data));
  EXPECT_FALSE(verify_minisign("not a key", sig, data));
  // An untrusted comment is not covered, and changing it changes nothing.
  std::string untrusted = sig;
  // Replaces the first line up to its newline and leaves the rest of the signature as it was.
  untrusted.replace(0, untrusted.find('\n'), "untrusted comment: anything at all");
  EXPECT_TRUE(verify_minisign(key("a.pub"), untrusted, data));
}

}  // namespace
}  // namespace zelk_shell::updater
