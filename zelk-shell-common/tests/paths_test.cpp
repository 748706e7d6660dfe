/*
 * Checks which variable wins for the data directory, and which directory and warning come back for
 * blank, padded and unusable spawn requests.
 */
#include "zelk_shell_common/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {
using zelk_shell_common::safe_spawn_dir;

TEST(ZelkDir, HomeThenUserprofileThenError) {
  EXPECT_EQ(*zelk_shell_common::zelk_dir("/h", "/u"), "/h/.zelk");
  EXPECT_EQ(*zelk_shell_common::zelk_dir(std::nullopt, "/u"), "/u/.zelk");
  auto none = zelk_shell_common::zelk_dir(std::nullopt, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no HOME / USERPROFILE");
}

TEST(SafeSpawnDir, FallsBackToHomeWithTheRightWarning) {
  // The process id in the name keeps test runs at the same time out of each other's directory.
  const auto tmp = std::filesystem::temp_directory_path() / ("spawn-dir-" + std::to_string(::getpid()));
  std::filesystem::create_directories(tmp);
  std::ofstream(tmp / "file") << "x";

  auto blank = safe_spawn_dir("   ", "/home/me");
  EXPECT_EQ(blank.dir, "/home/me");
  ASSERT_TRUE(blank.warning);
  EXPECT_TRUE(blank.warning->starts_with("[spawn_dir] WARNING: empty spawn root (no project bound) \u2014"));

  // The result must be the trimmed path: the padding is gone from dir as well as from the
  // existence check.
  auto padded = safe_spawn_dir("  " + tmp.string() + "\t", "/home/me");
  EXPECT_EQ(padded.dir, tmp.string());
  EXPECT_FALSE(padded.warning);

  // The path exists but is not a directory, so it is refused; with no home given, the fallback is
  // "/".
  auto file = safe_spawn_dir((tmp / "file").string(), std::nullopt);
  EXPECT_EQ(file.dir, "/");
  ASSERT_TRUE(file.warning);
  EXPECT_EQ(*file.warning, "[spawn_dir] WARNING: requested spawn root \"" + (tmp / "file").string() +
                               "\" is not an existing directory \u2014 falling back to the home directory so the agent "
                               "never runs inside the app's own launch dir");
  std::filesystem::remove_all(tmp);
}
}  // namespace
