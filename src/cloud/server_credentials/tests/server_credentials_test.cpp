/*
 * Checks where the credentials file is placed, how it is written and what reading gives for
 * unusable content. The first test only changes a context in memory. The second carries one real
 * file through its steps in a temporary directory, so the order of those steps matters.
 */
#include "cloud/server_credentials/server_credentials.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace zelk::server_credentials {
namespace {

namespace stdfs = std::filesystem;

TEST(ServerCredentials, ThePathFollowsTheConfigurationDirectoryAndNeedsAHome) {
  repo::Context ctx;
  EXPECT_FALSE(file_path(ctx)) << "no home, no file (never one under the working directory)";
  ctx.env["XDG_CONFIG_HOME"] = "/xdg";
  EXPECT_FALSE(file_path(ctx)) << "XDG_CONFIG_HOME alone does not make a home";
  ctx.home = "/home/u";
  EXPECT_EQ(*file_path(ctx), "/xdg/zelk/credentials.json");
  // A relative value and an empty one both fall back to .config under the home.
  ctx.env["XDG_CONFIG_HOME"] = "relative";
  EXPECT_EQ(*file_path(ctx), "/home/u/.config/zelk/credentials.json");
  ctx.env["XDG_CONFIG_HOME"] = "";
  EXPECT_EQ(*file_path(ctx), "/home/u/.config/zelk/credentials.json");
}

TEST(ServerCredentials, WrittenPrivateInOrderAndReadTolerantly) {
  zelk_test::TempDir dir;
  const stdfs::path file = dir / "cfg" / "zelk" / "credentials.json";
  // The members are filled by position, in the order Session declares them.
  const Session s{"https://h:7700", "j", "t", "o", "u", "AB:CD"};
  ASSERT_TRUE(write(file, s.to_json()));
  // Comparing the whole text pins the member order, the indentation and the missing final newline
  // at once.
  EXPECT_EQ(zelk_test::read_text(file), "{\n  \"cloud_url\": \"https://h:7700\",\n  \"jwt\": \"j\",\n  \"api_token\": \"t\",\n"
                                        "  \"org_slug\": \"o\",\n  \"username\": \"u\",\n  \"tls_fingerprint\": \"AB:CD\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask keeps the permission bits, as st_mode also holds the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(json::string_member(read(file), "org_slug"), "o");

  // Not JSON, not an object, a value that is not a string: absent values.
  zelk_test::write_file(file, "not json");
  EXPECT_TRUE(read(file).is_null());
  zelk_test::write_file(file, R"(["o"])");
  // The array is valid JSON, so read returns it; it is the member lookup that finds nothing.
  EXPECT_FALSE(json::string_member(read(file), "org_slug"));
  zelk_test::write_file(file, R"({"org_slug":7})");
  EXPECT_FALSE(json::string_member(read(file), "org_slug"));
  // The user's own link (a dotfile manager's) is followed; a write replaces it with the file.
  const stdfs::path elsewhere = dir / "elsewhere.json";
  zelk_test::write_file(elsewhere, R"({"org_slug":"linked"})");
  stdfs::remove(file);
  stdfs::create_symlink(elsewhere, file);
  EXPECT_EQ(json::string_member(read(file), "org_slug"), "linked");
  ASSERT_TRUE(write(file, s.to_json()));
  EXPECT_FALSE(stdfs::is_symlink(file));
  EXPECT_EQ(zelk_test::read_text(elsewhere), R"({"org_slug":"linked"})");
}

}  // namespace
}  // namespace zelk::server_credentials
