/*
 * Tests reading and saving a project's worktree settings in .zelk/settings.toml, a file that
 * people also edit by hand. Saved text is compared directly for comments and key order, then
 * parsed by Python's tomllib so that the writer isn't judged by its own reader. Further tests
 * check that a refused save leaves the file byte for byte the same, that a link in its place is
 * not followed, and which JSON shapes are accepted as a settings record.
 */
#include "cmd_repo_settings/cmd_repo_settings.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "zelk_test/support.hpp"

namespace zelk_shell_lib::cmd_repo_settings {
namespace {

namespace stdfs = std::filesystem;
using zelk::Json;

// Python's tomllib, a reader nobody here wrote, as judge of what was saved.
Json tomllib(const stdfs::path& file) {
  // Needs Python 3.11 or later, where tomllib joined the standard library.
  auto out = zelk_test::run("python3", {"-c", "import tomllib,json,sys;print(json.dumps(tomllib.load(open(sys.argv[1],'rb'))))",
                                        file.string()});
  EXPECT_EQ(out.exit_code, 0) << out.err;
  // A failed run prints nothing; "null" keeps the parse from throwing, so the check above reports
  // the cause.
  return Json::parse(out.out.empty() ? "null" : out.out);
}

// Dereferences the result unchecked, so it must be given JSON that from_json accepts.
RepoWorktreeSettings settings(const char* json) { return *from_json(Json::parse(json)); }

class Settings : public ::testing::Test {
 protected:
  stdfs::path file() const { return dir / ".zelk/settings.toml"; }
  zelk_test::TempDir dir;
};

TEST_F(Settings, SavingEditsOnlyItsKeysAndKeepsTheRest) {
  const std::string before =
      "# project settings\n[env]\nA = \"1\"  # kept\n\n[worktree]\n# how to set up\nsetup = \"old\"\nkeep = 3\n\n"
      "[scripts]\nstale = \"x\"\n";
  zelk_test::write_text(file(), before);
  ASSERT_TRUE(repo_worktree_settings_set(dir.path(), settings(R"({"setup":"  npm ci ","run":"npm start","copyFiles":[" .env ","",".env.local"],
      "namedScripts":[{"name":"test","command":" npm test "},["lint","eslint ."],{"name":"","command":"dropped"}],
      "copyFilesIncludeBinaries":true,"ghHost":"github.example.com"})")));
  const std::string after = zelk_test::read_text(file());
  EXPECT_NE(after.find("# project settings\n[env]\nA = \"1\"  # kept\n"), std::string::npos) << after;
  // The existing setup key is changed in place under its comment, while run, which is new, goes
  // after the untouched keep. Values are trimmed on the way in.
  EXPECT_NE(after.find("# how to set up\nsetup = \"npm ci\"\nkeep = 3\nrun = \"npm start\"\n"), std::string::npos) << after;
  // The scripts table is replaced as a whole, unlike worktree, where keys that aren't settings
  // survive.
  EXPECT_EQ(after.find("stale"), std::string::npos);
  EXPECT_NE(after.find("files = [\".env\", \".env.local\"]"), std::string::npos) << after;
  Json parsed = tomllib(file());
  EXPECT_EQ(parsed["worktree"].dump(), R"({"setup":"npm ci","keep":3,"run":"npm start"})");
  EXPECT_EQ(parsed["scripts"].dump(), R"({"test":"npm test","lint":"eslint ."})");
  EXPECT_EQ(parsed["copy"]["include_binaries"], true);
  EXPECT_EQ(parsed["github"]["host"], "github.example.com");
  EXPECT_EQ(to_json(repo_worktree_settings_get(dir.path())).dump(),
            R"({"setup":"npm ci","run":"npm start","archive":null,"base":null,"copyFiles":[".env",".env.local"],"namedScripts":[{"name":"test","command":"npm test"},{"name":"lint","command":"eslint ."}],"copyFilesIncludeBinaries":true,"reviewInstructions":null,"prInstructions":null,"conflictInstructions":null,"ghHost":"github.example.com"})");
  // Clearing everything leaves the foreign keys and drops the emptied tables.
  ASSERT_TRUE(repo_worktree_settings_set(dir.path(), settings(R"({"copyFiles":[]})")));
  parsed = tomllib(file());
  // The worktree table remains because keep is still in it.
  EXPECT_EQ(parsed.dump(), R"({"env":{"A":"1"},"worktree":{"keep":3}})");
}

TEST_F(Settings, RefusalsLeaveTheFileAsItWas) {
  struct Case {
    std::string content;
    const char* settings;
    std::string error_start;
  };
  const Case cases[] = {
      {"[worktree\n", R"({"copyFiles":[]})", "settings.toml is not valid TOML: "},
      {"a = 1\n", R"({"copyFiles":[],"namedScripts":[["t","a"],[" t ","b"]]})", "duplicate named script: t"},
      {"x = \"\xff\"\n", R"({"copyFiles":[]})", "settings.toml is not UTF-8 text"},
  };
  for (const Case& c : cases) {
    zelk_test::write_text(file(), c.content);
    auto r = repo_worktree_settings_set(dir.path(), settings(c.settings));
    ASSERT_FALSE(r) << c.content;
    EXPECT_TRUE(r.error().message.starts_with(c.error_start)) << r.error().message;
    EXPECT_EQ(zelk_test::read_text(file()), c.content);
  }
  // A planted link is neither read nor written through.
  zelk_test::TempDir other;
  zelk_test::write_text(other / "target.toml", "[worktree]\nsetup = \"theirs\"\n");
  // The old file has to go first, as create_symlink fails when the name exists.
  stdfs::remove(file());
  stdfs::create_symlink(other / "target.toml", file());
  EXPECT_FALSE(repo_worktree_settings_set(dir.path(), settings(R"({"copyFiles":[],"setup":"mine"})")));
  EXPECT_EQ(zelk_test::read_text(other / "target.toml"), "[worktree]\nsetup = \"theirs\"\n");
  // Saving through the link is an error, but reading it gives the defaults, with no setup rather
  // than "theirs".
  EXPECT_FALSE(repo_worktree_settings_get(dir.path()).setup);
}

TEST(SettingsRecord, ReaderRules) {
  EXPECT_EQ(from_json(Json::parse(R"({"setup":"x"})")).error().message, "missing field `copyFiles`");
  EXPECT_FALSE(from_json(Json::parse(R"({"copyFiles":null})")));
  EXPECT_FALSE(from_json(Json::parse(R"({"copyFiles":[],"setup":3})")));
  // An array is read by position, with base fourth and copyFiles fifth. The three-element one
  // below is refused because it ends before the required copyFiles.
  auto arr = from_json(Json::parse(R"(["s", null, null, "main", ["a"]])"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->base, "main");
  EXPECT_FALSE(from_json(Json::parse(R"(["s", null, null])")));
  EXPECT_FALSE(from_json(Json::parse("7")));
  // A file that is no TOML reads as the defaults.
  EXPECT_EQ(to_json(parse("[[[")).dump(), to_json(RepoWorktreeSettings{}).dump());
  // An inline table is valid TOML, yet its setup is not picked up.
  EXPECT_FALSE(parse("worktree = { setup = \"inline\" }\n").setup);
}

}  // namespace
}  // namespace zelk_shell_lib::cmd_repo_settings
