// The layout-keeping edit of ~/.kimi/config.toml.

#include <sys/stat.h>

#include <toml++/toml.h>

#include "fixture.hpp"
#include "zelk_hooks/hooks.hpp"

namespace hooks_test {
namespace {

namespace zh = zelk_hooks;

const std::string kCmd = "ZELK_HOOK_AGENT=Kimi '/h/.zelk/plugins/zelk-agent/scripts/on-post-tool-use.sh'";
const std::string kCmdToml = "\"ZELK_HOOK_AGENT=Kimi '/h/.zelk/plugins/zelk-agent/scripts/on-post-tool-use.sh'\"";
const std::string kOldToml = "\"ZELK_HOOK_AGENT=Kimi '/old/.zelk/plugins/zelk-agent/scripts/on-post-tool-use.sh'\"";

TEST(KimiEdit, EditsOnlyWhatItMust) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const std::string entry = "{ event = \"PostToolUse\", command = " + kCmdToml + ", timeout = 10 }";
  const std::vector<Case> cases{
      {"empty file", "", "hooks = [" + entry + "]\n"},
      {"root keys and tables, no hooks",
       "# my settings\nmodel = \"k2\"  # pinned\n\n[providers.moonshot]\nkey = \"x\"\n",
       "# my settings\nmodel = \"k2\"  # pinned\n\nhooks = [" + entry + "]\n\n[providers.moonshot]\nkey = \"x\"\n"},
      {"no final newline", "model = \"k2\"", "model = \"k2\"\nhooks = [" + entry + "]\n"},
      {"array of tables: duplicates and an older path collapse to one",
       "model = \"k2\"\n\n[[hooks]]\nevent = \"PostToolUse\"\ncommand = " + kCmdToml +
           "\ntimeout = 10\n\n[[hooks]]\nevent = \"PreToolUse\"\ncommand = \"my-check\"  # mine\n\n[[hooks]]\n"
           "event = \"PostToolUse\"\ncommand = " +
           kOldToml + "\n\n[[hooks]]\nevent = \"PostToolUse\"\ncommand = " + kCmdToml +
           "\n\n[ui]\ntheme = \"dark\"\n",
       "model = \"k2\"\n\n[[hooks]]\nevent = \"PostToolUse\"\ncommand = " + kCmdToml +
           "\ntimeout = 10\n\n[[hooks]]\nevent = \"PreToolUse\"\ncommand = \"my-check\"  # mine\n\n[ui]\n"
           "theme = \"dark\"\n"},
      {"array of tables without ours gets a new section after the last entry",
       "[[hooks]]\nevent = \"Stop\"\ncommand = \"bye\"\n\n[ui]\ntheme = \"dark\"\n",
       "[[hooks]]\nevent = \"Stop\"\ncommand = \"bye\"\n\n[[hooks]]\nevent = \"PostToolUse\"\ncommand = " + kCmdToml +
           "\ntimeout = 10\n\n[ui]\ntheme = \"dark\"\n"},
      {"multi-line inline array",
       "hooks = [\n  # user hooks\n  { event = \"Stop\", command = \"bye\" },\n  { event = \"PostToolUse\", command = " +
           kOldToml + " }\n]\nmodel = \"k2\"\n",
       "hooks = [\n  # user hooks\n  { event = \"Stop\", command = \"bye\" },\n  " + entry + ",\n]\nmodel = \"k2\"\n"},
      {"one-line inline array", "hooks = [{ event = \"Stop\", command = \"bye\" }]\n",
       "hooks = [{ event = \"Stop\", command = \"bye\" }, " + entry + "]\n"},
      {"inline array holding only an old entry", "hooks = [ { command = " + kOldToml + " } ]\n",
       "hooks = [ " + entry + " ]\n"},
      {"empty inline array", "hooks = []\n", "hooks = [" + entry + "]\n"},
  };
  for (const auto& c : cases) {
    auto edit = zh::kimi::ensure_hook_entry(c.before, kCmd);
    ASSERT_TRUE(edit.has_value()) << c.name;
    EXPECT_TRUE(edit->changed) << c.name;
    EXPECT_EQ(edit->text, c.after) << c.name;
    // The result converges: a second run finds exactly our entry and changes nothing.
    auto again = zh::kimi::ensure_hook_entry(edit->text, kCmd);
    ASSERT_TRUE(again.has_value()) << c.name;
    EXPECT_FALSE(again->changed) << c.name;
  }
}

TEST(KimiEdit, RefusesWhatItCannotKeep) {
  for (const char* text : {"hooks = \"x\"\n", "[hooks]\nx = 1\n", "model = \n", "hooks = [1, \"a\"\n"}) {
    EXPECT_FALSE(zh::kimi::ensure_hook_entry(text, kCmd).has_value()) << text;
  }
  // Entries that are not tables with a command are kept as they are.
  auto edit = zh::kimi::ensure_hook_entry("hooks = [1, { event = \"x\" }]\n", kCmd);
  ASSERT_TRUE(edit.has_value());
  auto doc = toml::parse(edit->text);
  ASSERT_EQ(doc["hooks"].as_array()->size(), 3u);
  EXPECT_EQ(doc["hooks"][2]["timeout"].value<int64_t>(), 10);
}

TEST_F(TempHome, KimiConfigFile) {
  EXPECT_FALSE(zh::kimi::stamp_kimi_hooks(ctx));  // Kimi never ran
  EXPECT_FALSE(stdfs::exists(home / ".kimi"));

  stdfs::create_directories(home / ".kimi");
  ASSERT_TRUE(zh::kimi::stamp_kimi_hooks(ctx));
  const auto path = home / ".kimi" / "config.toml";
  const std::string command =
      zh::shared::hook_command(home / ".zelk" / "plugins" / "zelk-agent" / "scripts", "Kimi");
  auto doc = toml::parse(read(path));
  ASSERT_TRUE(doc["hooks"].is_array());
  EXPECT_EQ(doc["hooks"][0]["command"].value<std::string>(), command);
  EXPECT_EQ(doc["hooks"][0]["event"].value<std::string>(), "PostToolUse");

  // Already in place: the file is not rewritten.
  struct stat before {}, after {};
  ::stat(path.c_str(), &before);
  ASSERT_TRUE(zh::kimi::stamp_kimi_hooks(ctx));
  ::stat(path.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);

  // A configuration that exists but cannot be read is not replaced.
  stdfs::remove(path);
  stdfs::create_symlink(base / "nowhere.toml", path);
  EXPECT_FALSE(zh::kimi::stamp_kimi_hooks(ctx));
  EXPECT_TRUE(stdfs::is_symlink(path));
  EXPECT_FALSE(stdfs::exists(base / "nowhere.toml"));
  stdfs::remove(path);

  write(path, "model = [unclosed\n");
  EXPECT_FALSE(zh::kimi::stamp_kimi_hooks(ctx));
  EXPECT_EQ(read(path), "model = [unclosed\n");
}

}  // namespace
}  // namespace hooks_test
