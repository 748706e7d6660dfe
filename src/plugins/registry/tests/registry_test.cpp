// plugins.toml reading and the registry, with a real native library.

#include <gtest/gtest.h>

#include <sstream>

#include "plugins/registry/registry.hpp"
#include "zelk_test/support.hpp"

namespace {

using namespace zelk::plugin;
namespace stdfs = std::filesystem;

// Checks how the plugin settings text is parsed and what the registry then loads from it. The
// registry test puts the same settings in a work tree and in a home directory, and uses the marker
// file that the native library writes on loading to tell whether its code ran. The last test calls
// the built-in cost reporter directly.
TEST(PluginsToml, ReadsOnlyThePluginsSectionWithTheLastKeyLineWinning) {
  struct Case {
    const char* text;
    std::vector<std::string> enabled;
    std::vector<std::string> paths;
  } cases[] = {
      {"[plugins]\nenabled = [\"cost-reporter\", 'cost-reporter']\n", {"cost-reporter", "cost-reporter"}, {}},
      {"enabled = [\"a\"]\n[plugins]\nEnabled = [\"b\"]\n", {}, {}},
      {"[plugins]\nenabled = [\"a\"]\n[other]\nenabled = [\"b\"]\n[plugins]\nenabled = c\n", {"c"}, {}},
      {"[plugins]\r\nenabled [\"a\"]\r\ncustom_paths = [\"/x.so\", \"\"]", {}, {"/x.so"}},
      {"[plugins]\nenabled = [\"cost-reporter\"] # note\n", {"cost-reporter\"] # note"}, {}},
  };
  // Key names are case-sensitive and count only inside the section. In the third case the later
  // line replaces the earlier list, and the bare word c still reads as a one-item list. The fourth
  // passes over a line without an equals sign, accepts CRLF endings and drops the empty path.
  for (const auto& c : cases) {
    const auto config = toml_parse(c.text);
    EXPECT_EQ(config.enabled, c.enabled) << c.text;
    EXPECT_EQ(config.custom_paths, c.paths) << c.text;
  }
}

TEST(PluginRegistry, ARepositorysNativeLibraryIsNeverLoadedTheHomesIs) {
  zelk_test::TempDir dir;
  const auto marker = dir / "marker";
  // Has to be set before any load, because the library reads the variable once, while it is being
  // opened.
  zelk_test::ScopedEnv env("ZELK_TEST_PLUGIN_MARKER", marker.string());
  const std::string so = ZELK_MARKER_PLUGIN;
  const std::string toml = "[plugins]\nenabled = [\"cost-reporter\", \"nope\"]\ncustom_paths = [\"" + so + "\"]\n";
  const auto home = dir / "home", work = dir / "work";
  // Both places hold identical text, so a different outcome can only come from where the file was
  // found.
  zelk_test::write_text(work / ".zelk/plugins.toml", toml);
  zelk_test::write_text(home / ".zelk/plugins.toml", toml);
  auto context = zelk::repo::Context::at(work);
  context.env["HOME"] = home.string();

  std::ostringstream err;
  const auto from_repo = load_plugin_config(context);
  EXPECT_TRUE(from_repo.from_repository);
  auto repo_registry = PluginRegistry::load_from_config(from_repo, context, err);
  EXPECT_EQ(repo_registry.list(), (std::vector<std::pair<std::string, std::string>>{{"cost-reporter", "1.0.0"}}));
  EXPECT_NE(err.str().find("Unknown built-in plugin 'nope'"), std::string::npos);
  EXPECT_NE(err.str().find("comes from the repository's .zelk/plugins.toml, skipping"), std::string::npos);
  // Must come before the home load below, which creates this same marker.
  EXPECT_FALSE(stdfs::exists(marker));

  stdfs::remove(work / ".zelk/plugins.toml");
  std::ostringstream err2;
  auto home_registry = PluginRegistry::load_from_config(load_plugin_config(context), context, err2);
  EXPECT_TRUE(stdfs::exists(marker));
  // The native plugin is expected last, after the built-in one that the enabled list names.
  EXPECT_EQ(home_registry.list().back(), (std::pair<std::string, std::string>{"marker", "0.1.0"}));
  EXPECT_NE(err2.str().find("  Loaded dynamic plugin: marker v0.1.0\n"), std::string::npos);

  std::ostringstream err3;
  PluginConfig missing;
  // One path does not exist and the other is no shared library; each ends as a line on the error
  // stream, and the registry stays empty.
  missing.custom_paths = {"~/nothing.so", "/etc/hostname"};
  auto none = PluginRegistry::load_from_config(missing, context, err3);
  EXPECT_EQ(none.size(), 0u);
  EXPECT_NE(err3.str().find("Plugin path '~/nothing.so' does not exist"), std::string::npos);
  EXPECT_NE(err3.str().find("Failed to load plugin '/etc/hostname'"), std::string::npos);
}

TEST(CostReporterPlugin, AnswersOnlyItsTwoCommands) {
  zelk_test::TempDir dir;
  auto plugin = make_cost_reporter(zelk::repo::Context::at(dir.path()), 1);
  EXPECT_STREQ(plugin->name(), "cost-reporter");
  EXPECT_EQ(plugin->custom_command("cost"), "No active session with token data.");
  EXPECT_EQ(plugin->custom_command("cost-report"), "No active session with token data.");
  // Commands match whole and by case, and an unknown one gives an empty optional, not an empty
  // answer.
  EXPECT_FALSE(plugin->custom_command("Cost"));
  EXPECT_FALSE(plugin->custom_command("cost-reports"));
  EXPECT_FALSE(plugin->on_session_end(SessionEnd{}));
}

}  // namespace
