// Install health against scripted copies of the agent programs in temporary
// PATH and home directories; version reading and comparison tables.
#include <gtest/gtest.h>

#include "support.hpp"
#include "zelk_agents/agent_installs.hpp"
#include "zelk_agents/cmd_agents.hpp"

namespace zelk_agents::agent_installs {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;
using testing::write_script;

TEST(AgentInstalls, VersionOutOfARawText) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"claude 1.0.3 (Claude Code)", "1.0.3"},
      {"v20.11.1", "20.11.1"},
      {"VvV1.2", "1.2"},
      {"codex-cli 0.20.0-alpha.1", "0.20.0"},
      {"1.2.3+build.5", "1.2.3"},
      {"tool,2.5.1,(x)", "2.5.1"},
      {"(9.8)", "9.8"},
      {"name\u00A01.4.2", "1.4.2"},  // no-break space separates tokens
      {"1.x", std::nullopt},
      {"2", std::nullopt},
      {"1..2 3.4", "3.4"},
      {"-1.2", std::nullopt},  // cut before '-' leaves nothing
      {"", std::nullopt},
      {"error: cannot read config", std::nullopt},
  };
  for (const auto& [raw, version] : cases) EXPECT_EQ(version_from_raw(raw), version) << raw;
}

TEST(AgentInstalls, CompareVersions) {
  struct Case {
    std::string a, b;
    int expected;
  };
  const std::vector<Case> cases = {
      {"1.10", "1.9", 1},        {"1.2", "1.2.0", 0},    {"01.2", "1.2", 0},   {"1.2.1", "1.2", 1},
      {"+3", "3", 0},            {"1.a", "1.0", 0},      {"", "0", 0},         {"2", "10", -1},
      {"18446744073709551616", "0", 0},  // too large counts as 0
      {"1.2.3", "1.2.4", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(compare_versions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(AgentInstalls, SearchDirectoriesInOrderWithoutRepeats) {
  const stdfs::path home = "/h";
  auto dirs = search_dirs(std::string("/p1:/h/.local/bin/:/p2"), home, stdfs::path("/npm"));
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& d : dirs) got.emplace_back(d.dir.string(), d.on_path);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{{"/p1", true},
                                                            {"/h/.local/bin/", true},
                                                            {"/p2", true},
                                                            {"/npm/bin", false},
                                                            {"/h/.npm-global/bin", false},
                                                            {"/h/.bun/bin", false},
                                                            {"/h/.volta/bin", false},
                                                            {"/h/.yarn/bin", false},
                                                            {"/h/.cargo/bin", false},
                                                            {"/opt/homebrew/bin", false},
                                                            {"/usr/local/bin", false}}));
  // No PATH, no home, no npm: only the two fixed directories.
  auto bare = search_dirs(std::nullopt, std::nullopt, std::nullopt);
  ASSERT_EQ(bare.size(), 2u);
  EXPECT_EQ(bare[0].dir, "/opt/homebrew/bin");
}

TEST(AgentInstalls, HealthOfScriptedCopies) {
  TempDir tmp;
  const stdfs::path a = tmp.path() / "a", b = tmp.path() / "b", c = tmp.path() / "c";
  const stdfs::path home = tmp.path() / "home";
  const stdfs::path local = home / ".local" / "bin", cargo = home / ".cargo" / "bin";
  const stdfs::path npm_global = home / ".npm-global" / "bin";
  // claude: the PATH copy at 1.0.3, a newer one hidden in ~/.npm-global/bin.
  write_script(a / "claude", "echo 'claude 1.0.3 (Claude Code)'");
  write_script(npm_global / "claude", "echo '  1.0.5  '");
  // gemini: two PATH directories link to one program: one copy, the first found.
  write_script(tmp.path() / "real-gemini", "echo v0.9.1");
  stdfs::create_directories(b);
  stdfs::create_symlink(tmp.path() / "real-gemini", b / "gemini");
  stdfs::create_directories(c);
  stdfs::create_symlink(tmp.path() / "real-gemini", c / "gemini");
  // codex: a non-executable file of the name is passed over; ~/.local/bin is also on PATH.
  testing::write_file(a / "codex", "not a program");
  write_script(local / "codex", "echo codex-cli 0.20.0-alpha.1");
  // cursor-agent: only an error line without a number, on standard error.
  write_script(b / "cursor-agent", "echo 'error: no config' >&2; echo '' ; exit 3");
  // kimi: the running copy prints nothing, a hidden one is at 2.0.
  write_script(a / "kimi", "exit 0");
  write_script(cargo / "kimi", "echo 'kimi 2.0\nsecond line'");
  // opencode: 1.2 on PATH, then an equal 1.2.0: the later one names the newest.
  write_script(a / "opencode", "printf 'opencode 1.2\\r\\n'");
  write_script(local / "opencode", "echo 1.2.0");
  // pi: a copy that never answers is still reported, without a version.
  write_script(cargo / "pi", "exec sleep 60");

  const std::string path = a.string() + ":" + b.string() + ":" + c.string() + ":" + local.string();
  auto dirs = search_dirs(path, home, std::nullopt);
  // Only the directories of this test, so copies elsewhere on the machine never count.
  std::erase_if(dirs, [&](const SearchDir& d) { return !d.dir.string().starts_with(tmp.path().string()); });
  const auto report = collect_install_health(dirs);

  auto install = [](const stdfs::path& p, std::optional<std::string> raw, std::optional<std::string> v, bool on) {
    return AgentInstall{p.string(), std::move(raw), std::move(v), on};
  };
  ASSERT_EQ(report.size(), 7u);
  std::vector<std::string> ids;
  for (const auto& h : report) ids.push_back(h.agent_id + "/" + h.bin);
  EXPECT_EQ(ids, (std::vector<std::string>{"claude/claude", "gemini/gemini", "codex/codex", "cursor/cursor-agent",
                                           "kimi/kimi", "opencode/opencode", "pi/pi"}));

  EXPECT_EQ(report[0].running, install(a / "claude", "claude 1.0.3 (Claude Code)", "1.0.3", true));
  EXPECT_EQ(report[0].shadowed, (std::vector<AgentInstall>{install(npm_global / "claude", "1.0.5", "1.0.5", false)}));
  EXPECT_EQ(report[0].newest_version, "1.0.5");
  EXPECT_TRUE(report[0].stale);

  EXPECT_EQ(report[1].running, install(b / "gemini", "v0.9.1", "0.9.1", true));
  EXPECT_TRUE(report[1].shadowed.empty());

  EXPECT_EQ(report[2].running, install(local / "codex", "codex-cli 0.20.0-alpha.1", "0.20.0", true));
  EXPECT_TRUE(report[2].shadowed.empty());
  EXPECT_FALSE(report[2].stale);

  EXPECT_EQ(report[3].running, install(b / "cursor-agent", "error: no config", std::nullopt, true));
  EXPECT_EQ(report[3].newest_version, std::nullopt);

  EXPECT_EQ(report[4].running, install(a / "kimi", std::nullopt, std::nullopt, true));
  EXPECT_EQ(report[4].shadowed, (std::vector<AgentInstall>{install(cargo / "kimi", "kimi 2.0", "2.0", false)}));
  EXPECT_EQ(report[4].newest_version, "2.0");
  EXPECT_FALSE(report[4].stale);

  EXPECT_EQ(report[5].newest_version, "1.2.0");
  EXPECT_FALSE(report[5].stale);
  EXPECT_EQ(report[5].running->raw_version, "opencode 1.2");

  EXPECT_EQ(report[6].running, std::nullopt);
  EXPECT_EQ(report[6].shadowed, (std::vector<AgentInstall>{install(cargo / "pi", std::nullopt, std::nullopt, false)}));
  EXPECT_FALSE(report[6].stale);

  // The page's reply: the records in their JSON form.
  auto reply = cmd_agents::agents_installs_get(dirs);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, to_json(report));
  const zelk::Json& first = (*reply)[0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"agent_id", "bin", "running", "shadowed", "stale", "newest_version"}));
  EXPECT_EQ(first["running"].dump(),
            R"({"path":")" + (a / "claude").string() +
                R"j(","raw_version":"claude 1.0.3 (Claude Code)","version":"1.0.3","on_path":true})j");
  EXPECT_TRUE((*reply)[6]["running"].is_null());
}

TEST(AgentInstalls, NoCopyAnywhere) {
  const auto health = health_for("pi", "pi", {});
  EXPECT_EQ(to_json(health).dump(),
            R"({"agent_id":"pi","bin":"pi","running":null,"shadowed":[],"stale":false,"newest_version":null})");
}

}  // namespace
}  // namespace zelk_agents::agent_installs
