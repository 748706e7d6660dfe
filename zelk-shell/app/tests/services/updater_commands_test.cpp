#include "updater/commands.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <mutex>

#include <gtest/gtest.h>

#include "zelk/json.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace zelk_shell::updater {
namespace {

namespace stdfs = std::filesystem;
using zelk::Json;

std::string b64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// An update server on the loopback with a release signed by throwaway
// minisign keys, and a stand-in for the installed program.
class UpdaterCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    auto keys = zelk_test::run("minisign", {"-G", "-W", "-p", (dir / "k.pub").string(), "-s", (dir / "k.key").string()});
    ASSERT_TRUE(keys.success()) << keys.err;
    release_bytes = "the new program\n";
    zelk_test::write_text(dir / "zelk-shell.bin", release_bytes);
    auto sig = zelk_test::run("minisign", {"-S", "-s", (dir / "k.key").string(), "-m", (dir / "zelk-shell.bin").string(),
                                           "-t", "zelk-shell 0.20.0"});
    ASSERT_TRUE(sig.success()) << sig.err;
    signature = zelk_test::read_text(dir / "zelk-shell.bin.minisig");
    settings.pubkey = b64(zelk_test::read_text(dir / "k.pub"));
    settings.current_version = "0.19.55";
    settings.endpoints = {server.origin() + "/update/{{target}}"};
    origin = server.origin();
    zelk_test::write_text(program, "the old program\n");
  }
  zelk_test::StubResponse serve(const zelk_test::StubRequest& r) {
    std::lock_guard lock(mutex);
    if (r.target == "/update/linux")
      return {200, Json{{"version", "0.20.0"}, {"url", origin + "/files/zelk-shell.bin"}, {"signature", signature}, {"notes", "fixes"}}.dump(), {}};
    if (r.target == "/files/zelk-shell.bin") return {200, release_bytes, {}};
    return {404, "", {}};
  }
  zelk_test::TempDir dir, staging, install_dir;
  stdfs::path program = install_dir / "zelk-shell";
  std::mutex mutex;
  std::string release_bytes, signature, origin;
  zelk_test::StubHttpServer server{[this](const zelk_test::StubRequest& r) { return serve(r); }};
  Settings settings;
};

TEST_F(UpdaterCommands, CheckDownloadInstallReplacesTheProgram) {
  Commands c(settings, staging.path(), program);
  auto found = *c.run("check", Json::object());
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ((*found)["version"], "0.20.0");
  EXPECT_EQ((*found)["currentVersion"], "0.19.55");
  EXPECT_EQ((*found)["body"], "fixes");
  const Json rid = {{"rid", (*found)["rid"]}};
  EXPECT_EQ((*c.run("install", rid)).error().message, "the update has not been downloaded");
  auto done = *c.run("download_and_install", rid);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(zelk_test::read_text(program), release_bytes);
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The id is spent once installed.
  EXPECT_EQ((*c.run("install", rid)).error().message, "resource id 1 is invalid");
  EXPECT_FALSE(c.run("relaunch", rid));
  EXPECT_EQ((*c.run("download", Json{{"rid", "1"}})).error().message,
            "invalid args `rid` for command `plugin:updater`: expected a resource id");
}

TEST_F(UpdaterCommands, ATamperedReleaseLeavesTheProgramAsItWas) {
  Commands c(settings, staging.path(), program);
  auto found = *c.run("check", Json::object());
  ASSERT_TRUE(found) << found.error().message;
  {
    std::lock_guard lock(mutex);
    release_bytes[0] ^= 1;
  }
  auto refused = *c.run("download_and_install", Json{{"rid", (*found)["rid"]}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the update was refused: signature does not match the file");
  EXPECT_EQ(zelk_test::read_text(program), "the old program\n");
  EXPECT_TRUE(stdfs::is_empty(staging.path()));
}

TEST_F(UpdaterCommands, NoNewerReleaseOrNoServerInTheBuild) {
  settings.current_version = "0.20.0";
  Commands current(settings, staging.path(), program);
  auto none = *current.run("check", Json::object());
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_EQ(*none, nullptr);
  Commands unnamed(built_in_settings("0.19.55"), staging.path(), program);
  EXPECT_EQ((*unnamed.run("check", Json::object())).error().message, "this build names no update server");
}

}  // namespace
}  // namespace zelk_shell::updater
