#include "identity/manifest_sig/manifest_sig.hpp"

#include <gtest/gtest.h>

#include "guard/validate_tool/tests/gate_test_support.hpp"

namespace zelk::manifest_sig {
namespace {

using gate_test::ScopedEnv;
using gate_test::TempDir;
namespace stdfs = std::filesystem;

TEST(ManifestSigKeyPath, DataHomeChoiceAndDirectoryCreation) {
  TempDir dir;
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
  EXPECT_FALSE(stdfs::exists(dir / "process-xdg"));
}

TEST(ManifestSigKeyPath, UncreatableDirectoryIsReported) {
  TempDir dir;
  gate_test::write_text(dir / "blocker", "a file where a directory must go");
  ScopedEnv xdg("XDG_DATA_HOME", (dir / "blocker").string());
  auto path = default_signing_key_path(repo::Context::from_process());
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().message.starts_with("mkdir data_dir: ")) << path.error().message;
}

}  // namespace
}  // namespace zelk::manifest_sig
