// Reading `.zelk/settings.toml` for `zelk work`, and copying the files it
// names into a new worktree without ever reaching outside the checkout.

#include <gtest/gtest.h>

#include <sstream>

#include "work/repo_settings/repo_settings.hpp"
#include "zelk_test/support.hpp"

namespace zelk::repo_settings {
namespace {

namespace stdfs = std::filesystem;

// Runs load against a missing file, a valid one, one with broken syntax and one with wrong types,
// rewriting the same path each time.
TEST(RepoSettings, ReadsTablesAndTreatsEveryFaultAsEmpty) {
  zelk_test::TempDir dir;
  EXPECT_FALSE(load(dir.path()).git_base);
  // Mixes usable and unusable values: the padded strings must come back trimmed, the blank setup
  // absent, and the 3 and the empty string dropped from the list.
  zelk_test::write_text(dir.path() / ".zelk/settings.toml",
                        "[git]\nbase = \"  develop \"\n[worktree]\nrun = \"npm run dev\"\nsetup = \"   \"\n"
                        "[copy]\nfiles = [\" .env \", 3, \"\", \"config/*.local.json\"]\ninclude_binaries = true\n");
  RepoSettings s = load(dir.path());
  EXPECT_EQ(s.git_base, "develop");
  EXPECT_EQ(s.worktree_run, "npm run dev");
  EXPECT_FALSE(s.worktree_setup);
  EXPECT_EQ(s.copy_files, (std::vector<std::string>{".env", "config/*.local.json"}));
  EXPECT_TRUE(s.copy_include_binaries);
  // The unclosed header on the last line makes the whole parse fail, so the valid base above it is
  // lost too.
  zelk_test::write_text(dir.path() / ".zelk/settings.toml", "[git]\nbase = \"main\"\n[broken\n");
  EXPECT_FALSE(load(dir.path()).git_base);
  // This is valid TOML, but text_at refuses both the inline table and the integer.
  zelk_test::write_text(dir.path() / ".zelk/settings.toml", "git = { base = \"main\" }\n[worktree]\nrun = 3\n");
  EXPECT_FALSE(load(dir.path()).git_base);
  EXPECT_FALSE(load(dir.path()).worktree_run);
}

TEST(RepoSettings, PatternsMatchWholeNamesWithStarsOnly) {
  struct Case {
    const char* pattern;
    const char* name;
    bool want;
  };
  // Besides the stars, the cases pin down that '?' is a literal, that letter case counts, that a
  // leading dot gets no special treatment and that an empty pattern matches just an empty name.
  const Case cases[] = {{"*.pem", "a.pem", true},      {"*.pem", "a.pem.bak", false}, {"*", ".env", true},
                        {"a*b*c", "abbbc", true},      {"a*b*c", "acb", false},        {"*.local.json", "x.local.json", true},
                        {"A*", "abc", false},          {"a?c", "abc", false},          {"", "", true}};
  for (const Case& c : cases) EXPECT_EQ(name_matches(c.pattern, c.name), c.want) << c.pattern << " " << c.name;
}

TEST(RepoSettings, CopiesNamedFilesAndNothingOutsideTheCheckout) {
  zelk_test::TempDir dir;
  const stdfs::path from = dir.path() / "main", to = dir.path() / "work";
  stdfs::create_directories(to);
  zelk_test::write_text(from / ".env", "KEY=1\n");
  zelk_test::write_text(from / "config/a.local.json", "{}");
  zelk_test::write_text(from / "config/b.json", "{}");
  zelk_test::write_text(from / "k.pem", "pem");
  zelk_test::write_text(from / "sub/deep.pem", "pem");
  zelk_test::write_text(from / "secrets/s.txt", "s");
  // The explicit length 5 keeps the NUL in the string; without it the text would end at "ab" and
  // not look binary.
  zelk_test::write_text(from / "blob.bin", std::string("ab\0cd", 5));
  zelk_test::write_text(dir.path() / "outside.txt", "secret");
  zelk_test::write_text(dir.path() / "credentials", "aws-secret");
  // A cloned repository can carry a link to a file of the user's.
  stdfs::create_symlink(dir.path() / "credentials", from / "creds");
  stdfs::create_symlink(from / ".env", from / "env-link");
  // A stale file at the destination shows that copying overwrites.
  zelk_test::write_text(to / "config/a.local.json", "old");
  RepoSettings s;
  s.copy_files = {".env", "config/*.local.json", "*.pem", "secrets\\*.txt", "../outside.txt",
                  (dir.path() / "outside.txt").string(), "creds", "env-link", "blob.bin", "missing/*.x", "config"};
  std::ostringstream err;
  // The five are .env, config/a.local.json, k.pem, secrets/s.txt and env-link. The backslash entry
  // works because patterns have their separators turned into '/'.
  EXPECT_EQ(copy_files_into(from, to, s, err), 5u);
  EXPECT_EQ(zelk_test::read_text(to / ".env"), "KEY=1\n");
  EXPECT_EQ(zelk_test::read_text(to / "config/a.local.json"), "{}");
  EXPECT_FALSE(stdfs::exists(to / "config/b.json"));
  EXPECT_TRUE(stdfs::exists(to / "k.pem"));
  // A star covers one folder and does not descend, so "*.pem" finds k.pem alone.
  EXPECT_FALSE(stdfs::exists(to / "sub/deep.pem"));
  EXPECT_TRUE(stdfs::exists(to / "secrets/s.txt"));
  EXPECT_FALSE(stdfs::exists(to / "creds"));
  EXPECT_EQ(zelk_test::read_text(to / "env-link"), "KEY=1\n");
  // The link's target lies inside the checkout, so its content arrives as a regular file and not
  // as a link.
  EXPECT_FALSE(stdfs::is_symlink(to / "env-link"));
  EXPECT_FALSE(stdfs::exists(to / "blob.bin"));
  EXPECT_EQ(err.str(),
            "zelk: skipped copying `blob.bin` into the new copy — it looks like a binary file. Set `include_binaries = "
            "true` under [copy] in .zelk/settings.toml to copy it anyway.\n");
  s.copy_files = {"blob.bin"};
  // With the flag on, the content test is bypassed and the same file is copied.
  s.copy_include_binaries = true;
  EXPECT_EQ(copy_files_into(from, to, s, err), 1u);
}

}  // namespace
}  // namespace zelk::repo_settings
