/*
 * Walks the status command through its four states in one temporary home: no key, a damaged key, a
 * good key and no home at all. The order matters, since each step changes the file that the next
 * one sees. Text, stream and exit code are checked together.
 */
#include "identity/signing_health/signing_health.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_attestation/keyfile.hpp"
#include "zelk_test/support.hpp"

namespace zelk::signing_health {
namespace {

namespace stdfs = std::filesystem;

TEST(SigningStatusCli, EachStateItsLinesStreamAndStatus) {
  zelk_test::TempDir dir;
  repo::Context context = repo::Context::at(dir.path());
  // Moves the default key path into the temporary directory, away from the real user's key.
  context.home = dir.path() / "home";
  const stdfs::path key = dir.path() / "home" / ".local" / "share" / "zelk" / "signing.key";
  // Both strings are overwritten on each call, so an empty err shows that this run wrote nothing
  // there.
  auto run = [&](const repo::Context& c, bool json, std::string& out, std::string& err) {
    std::ostringstream o, e;
    const int code = signing_status_cli(c, json, o, e);
    out = o.str();
    err = e.str();
    return code;
  };
  std::string out, err;
  EXPECT_EQ(run(context, false, out, err), 1);
  EXPECT_EQ(out, "ℹ no signing key on disk yet\n  key_path: " + key.string() +
                     "\n  hint:     No signing key on disk yet. The next zelk_log_intent or manifest sign will mint one.\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(run(context, true, out, err), 1);
  EXPECT_EQ((*json::parse(out))["status"], "missing");
  EXPECT_FALSE(stdfs::exists(key));  // the probe never mints a key

  // One byte short of a key: the file exists, so the state moves from missing to unreadable.
  zelk_test::write_text(key, std::string(31, 'k'));
  EXPECT_EQ(run(context, false, out, err), 1);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(err.starts_with("✗ signing key unreadable\n  key_path: " + key.string() +
                              "\n  error:    keyfile has wrong length: expected 32 bytes, got 31\n  hint:     "))
      << err;

  stdfs::remove(key);
  // Mints a real key at the path, whose id the healthy report must repeat.
  auto made = zelk_attestation::keyfile::load_or_create(key);
  ASSERT_TRUE(made);
  EXPECT_EQ(run(context, false, out, err), 0);
  EXPECT_EQ(out, "✓ signing key healthy\n  key_id:   " + made->key_id() + "\n  key_path: " + key.string() + "\n");

  repo::Context homeless = repo::Context::at(dir.path());
  // Without a home the default path cannot be derived, which gives the no_path state.
  homeless.home.reset();
  EXPECT_EQ(run(homeless, false, out, err), 1);
  EXPECT_TRUE(err.starts_with("✗ signing key path unresolved\n  error: ")) << err;
  EXPECT_NE(err.find("\n  hint:  Set $HOME"), std::string::npos) << err;
}

}  // namespace
}  // namespace zelk::signing_health
