// The JSON hooks merge and the per-agent writers against a temporary HOME.

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <span>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk_hooks/hooks.hpp"
#include "zelk_test/waiting.hpp"

namespace hooks_test {
namespace {

using zelk::Json;
namespace zh = zelk_hooks;

Json parse(const std::string& text) { return Json::parse(text); }

zelk::proc::Command command(std::string program, std::vector<std::string> args) {
  zelk::proc::Command c;
  c.program = std::move(program);
  c.args = std::move(args);
  c.timeout = std::chrono::seconds(30);
  return c;
}

bool executable(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && (st.st_mode & 0777) == 0755;
}

// `bash -n` on a staged script: its syntax must hold.
void expect_bash_syntax(const stdfs::path& p) {
  auto out = zelk::proc::run(command("bash", {"-n", p.string()}));
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->success()) << p << ": " << out->err;
}

void expect_node_syntax(const stdfs::path& p) {
  auto out = zelk::proc::run(command("node", {"--check", p.string()}));
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->success()) << p << ": " << out->err;
}

const std::string kMarker = "/.zelk/plugins/zelk-agent/scripts/";

zh::Stamp stamp(std::string command, std::string event, std::optional<std::string> matcher = std::nullopt) {
  return zh::Stamp{std::move(command), std::move(event), std::move(matcher)};
}

// ---- hooks_json::merge ------------------------------------------------------

TEST(HooksJsonMerge, CasesOfExistingDocuments) {
  const std::string ours = "run /h/.zelk/plugins/zelk-agent/scripts/on-post-tool-use.sh";
  const std::vector<zh::Stamp> stamps{stamp(ours, "PostToolUse"), stamp(ours, "PreToolUse", "*")};
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const std::vector<Case> cases{
      {"empty object gets our groups", R"({})",
       R"({"hooks":{"PostToolUse":[{"hooks":[{"type":"command","command":")" + ours +
           R"("}]}],"PreToolUse":[{"hooks":[{"type":"command","command":")" + ours + R"("}],"matcher":"*"}]}})"},
      {"unrelated members and a user group keep their place",
       R"({"permissions":{"allow":["x"]},"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"mine"}]}]},"env":{"A":"1"}})",
       R"({"permissions":{"allow":["x"]},"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"mine"}]},{"hooks":[{"type":"command","command":")" +
           ours + R"("}],"matcher":"*"}],"PostToolUse":[{"hooks":[{"type":"command","command":")" + ours +
           R"("}]}]},"env":{"A":"1"}})"},
      {"an own group from another home is replaced at the end",
       R"({"hooks":{"PostToolUse":[{"hooks":[{"type":"command","command":"/old/.zelk/plugins/zelk-agent/scripts/on-post-tool-use.sh"}]},{"hooks":[{"type":"command","command":"user"}]}]}})",
       R"({"hooks":{"PostToolUse":[{"hooks":[{"type":"command","command":"user"}]},{"hooks":[{"type":"command","command":")" +
           ours + R"("}]}],"PreToolUse":[{"hooks":[{"type":"command","command":")" + ours +
           R"("}],"matcher":"*"}]}})"},
      {"a group mixing our command and a user command is the user's",
       R"({"hooks":{"PostToolUse":[{"hooks":[{"type":"command","command":"/x/.zelk/plugins/zelk-agent/scripts/a.sh"},{"type":"command","command":"user"}]}]}})",
       R"({"hooks":{"PostToolUse":[{"hooks":[{"type":"command","command":"/x/.zelk/plugins/zelk-agent/scripts/a.sh"},{"type":"command","command":"user"}]},{"hooks":[{"type":"command","command":")" +
           ours + R"("}]}],"PreToolUse":[{"hooks":[{"type":"command","command":")" + ours +
           R"("}],"matcher":"*"}]}})"},
      {"our group with members in another order is kept, not doubled",
       R"({"hooks":{"PreToolUse":[{"matcher":"*","hooks":[{"command":")" + ours +
           R"(","type":"command"}]}],"PostToolUse":[{"hooks":[{"type":"command","command":")" + ours + R"("}]}]}})",
       R"({"hooks":{"PreToolUse":[{"matcher":"*","hooks":[{"command":")" + ours +
           R"(","type":"command"}]}],"PostToolUse":[{"hooks":[{"type":"command","command":")" + ours + R"("}]}]}})"},
      {"empty event arrays disappear, an event that is not an array is left",
       R"({"hooks":{"Stop":[],"PreToolUse":"odd"}})",
       R"({"hooks":{"PreToolUse":"odd","PostToolUse":[{"hooks":[{"type":"command","command":")" + ours +
           R"("}]}]}})"},
  };
  for (const auto& c : cases) {
    Json doc = parse(c.before);
    ASSERT_TRUE(zh::hooks_json::merge(doc, stamps, kMarker)) << c.name;
    EXPECT_EQ(zelk::json::dump(doc), zelk::json::dump(parse(c.after))) << c.name;
    Json again = doc;
    ASSERT_TRUE(zh::hooks_json::merge(again, stamps, kMarker));
    EXPECT_EQ(zelk::json::dump(again), zelk::json::dump(doc)) << c.name << " (second run)";
  }
}

TEST(HooksJsonMerge, RefusesHooksOfAnotherKind) {
  for (const char* text : {R"({"hooks":"x"})", R"({"hooks":[1]})", R"([])"}) {
    Json doc = parse(text);
    EXPECT_FALSE(zh::hooks_json::merge(doc, std::vector{stamp("c", "PostToolUse")}, kMarker)) << text;
    EXPECT_EQ(doc, parse(text));
  }
}

TEST_F(TempHome, MergeFileLeavesFilesItCannotReadAsObjects) {
  const std::vector<zh::Stamp> stamps{stamp("cmd" + kMarker, "PostToolUse")};
  for (const char* text : {"{not json", "[1,2]", R"({"hooks":"string"})", ""}) {
    const auto path = base / "f.json";
    write(path, text);
    EXPECT_FALSE(zh::hooks_json::merge_file(path, stamps, kMarker)) << text;
    EXPECT_EQ(read(path), text);
  }
  const auto fresh = base / "new" / "dir" / "hooks.json";
  ASSERT_TRUE(zh::hooks_json::merge_file(fresh, stamps, kMarker));
  EXPECT_EQ(read(fresh).back(), '}');  // pretty, no final newline
  EXPECT_NE(read(fresh).find("\n  \"hooks\": {"), std::string::npos);
}

TEST_F(TempHome, AChangeMadeMeanwhileIsKept) {
  // Each read, change and write waits for a writer holding the file's side
  // lock and merges into what it left.
  const auto path = base / "hooks.json";
  write(path, R"({"hooks": {}})");
  const auto lock_file = base / ".hooks.json.lock";
  auto taken = zelk::fs::FileLock::acquire(lock_file);
  ASSERT_TRUE(taken);
  std::optional<zelk::fs::FileLock> held(std::move(*taken));
  bool merged = false;
  const std::vector<zh::Stamp> stamps{stamp("cmd" + kMarker, "PostToolUse")};
  std::thread merge([&] { merged = zh::hooks_json::merge_file(path, stamps, kMarker); });
  const bool waited = zelk_test::wait_for_flock_waiters(lock_file, 1, std::chrono::seconds(10));
  write(path, R"({"hooks": {}, "theme": "mine"})");
  held.reset();
  merge.join();
  ASSERT_TRUE(waited) << "the file was changed without its lock";
  EXPECT_TRUE(merged);
  const Json after = parse(read(path));
  EXPECT_EQ(after["theme"], "mine");
  EXPECT_TRUE(after["hooks"].contains("PostToolUse"));
}

// ---- Claude Code ----------------------------------------------------------------

TEST_F(TempHome, ClaudeStagesScriptsAndMergesSettings) {
  write(repo / ".claude" / "settings.local.json",
        R"J({"permissions": {"allow": ["Bash(ls)"]}, "hooks": {"PreToolUse": [{"matcher": "Bash", "hooks": [{"type": "command", "command": "user-check"}]}], "Stop": []}, "env": {"X": "1"}})J");
  ASSERT_TRUE(zh::claude::stamp_claude_hooks(repo, ctx));

  const auto scripts = home / ".zelk" / "plugins" / "zelk-claude" / "scripts";
  for (const auto& s : zh::claude::scripts()) {
    ASSERT_FALSE(s.contents.empty()) << s.name;
    EXPECT_EQ(read(scripts / s.name), s.contents);
    EXPECT_TRUE(executable(scripts / s.name)) << s.name;
    expect_bash_syntax(scripts / s.name);
  }
  EXPECT_EQ(zh::claude::scripts().size(), 12u);
  EXPECT_EQ(read(scripts / ".rev"), "3");

  const std::string first = read(repo / ".claude" / "settings.local.json");
  const Json doc = parse(first);
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"permissions", "hooks", "env"}));
  const Json& hooks = doc["hooks"];
  ASSERT_EQ(hooks["PreToolUse"].size(), 2u);
  EXPECT_EQ(hooks["PreToolUse"][0]["hooks"][0]["command"], "user-check");
  EXPECT_EQ(hooks["PreToolUse"][1]["matcher"], "*");
  // The path is quoted for the shell, so a home directory with a space works.
  EXPECT_EQ(hooks["PreToolUse"][1]["hooks"][0]["command"], "'" + (scripts / "on-pre-tool-use.sh").string() + "'");
  EXPECT_EQ(hooks["SessionStart"][0]["matcher"], "startup|resume");
  EXPECT_EQ(hooks["Notification"][0]["matcher"], "idle_prompt");
  for (const char* event : {"Stop", "PermissionRequest", "UserPromptSubmit", "PostToolUse", "SubagentStop"}) {
    ASSERT_TRUE(hooks.contains(event)) << event;
    EXPECT_FALSE(hooks[event][0].contains("matcher")) << event;
  }

  // The command runs as written: without the desktop host the gate keeps it quiet.
  auto run = command("bash", {"-c", hooks["PreToolUse"][1]["hooks"][0]["command"].get<std::string>()});
  run.env = {{"ZELK_CLI_AGENT_PROTOCOL_VERSION", std::nullopt}};
  run.stdin_data = "{}";
  auto out = zelk::proc::run(run);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->success()) << out->err;
  EXPECT_EQ(out->out, "");

  ASSERT_TRUE(zh::claude::stamp_claude_hooks(repo, ctx));
  EXPECT_EQ(read(repo / ".claude" / "settings.local.json"), first);
}

TEST_F(TempHome, ClaudeRevisionFileGuardsNewerScripts) {
  const auto scripts = home / ".zelk" / "plugins" / "zelk-claude" / "scripts";
  struct Case {
    const char* rev;
    bool rewritten;
  };
  for (const Case c : {Case{"4", false}, Case{" +7\n", false}, Case{"3", true}, Case{"abc", true}, Case{"-1", true},
                       Case{"99999999999", true}}) {
    stdfs::remove_all(scripts);
    stdfs::remove_all(repo / ".claude");
    write(scripts / ".rev", c.rev);
    write(scripts / "on-stop.sh", "newer build");
    ASSERT_TRUE(zh::claude::stamp_claude_hooks(repo, ctx)) << c.rev;
    EXPECT_EQ(read(scripts / "on-stop.sh") != "newer build", c.rewritten) << c.rev;
    EXPECT_EQ(read(scripts / ".rev") == "3", c.rewritten) << c.rev;
    EXPECT_TRUE(stdfs::exists(repo / ".claude" / "settings.local.json")) << c.rev;
  }
}

TEST_F(TempHome, ClaudeLeavesUnparsableSettings) {
  write(repo / ".claude" / "settings.local.json", "{ \"hooks\": ");
  EXPECT_FALSE(zh::claude::stamp_claude_hooks(repo, ctx));
  EXPECT_EQ(read(repo / ".claude" / "settings.local.json"), "{ \"hooks\": ");
}

TEST_F(TempHome, SettingsLinksAreFollowedOnlyInsideTheRepository) {
  // A link that stays inside the repository is written through and stays a link.
  const auto inside = repo / "config" / "claude.json";
  write(inside, R"({"env": {"A": "1"}})");
  stdfs::create_directories(repo / ".claude");
  stdfs::create_symlink(inside, repo / ".claude" / "settings.local.json");
  ASSERT_TRUE(zh::claude::stamp_claude_hooks(repo, ctx));
  EXPECT_TRUE(stdfs::is_symlink(repo / ".claude" / "settings.local.json"));
  EXPECT_TRUE(parse(read(inside)).contains("hooks"));

  // A link that leads out of the repository (a cloned repository can carry one)
  // must not steer the write to a file of the user's: it is left untouched.
  const auto outside = base / "elsewhere" / "settings.json";
  const std::string original = R"({"env": {"B": "2"}})";
  write(outside, original);
  stdfs::remove(repo / ".claude" / "settings.local.json");
  stdfs::create_symlink(outside, repo / ".claude" / "settings.local.json");
  EXPECT_FALSE(zh::claude::stamp_claude_hooks(repo, ctx));
  EXPECT_EQ(read(outside), original);

  stdfs::create_symlink(outside, repo / ".mcp.json");
  EXPECT_FALSE(zh::mcp::ensure_repo_mcp_json(repo, ctx));
  EXPECT_EQ(read(outside), original);
}

// ---- shared scripts, Codex ------------------------------------------------------

TEST(SharedHookCommand, QuotesThePathForTheShell) {
  EXPECT_EQ(zh::shared::hook_command("/home/a b/.zelk/plugins/zelk-agent/scripts", "Codex"),
            "ZELK_HOOK_AGENT=Codex '/home/a b/.zelk/plugins/zelk-agent/scripts/on-post-tool-use.sh'");
  EXPECT_EQ(zh::shared::hook_command("/home/o'neil/s", "Kimi"),
            "ZELK_HOOK_AGENT=Kimi '/home/o'\\''neil/s/on-post-tool-use.sh'");
}

TEST_F(TempHome, CodexNeedsItsDirectoryAndConverges) {
  EXPECT_FALSE(zh::codex::stamp_codex_hooks(ctx));
  EXPECT_FALSE(stdfs::exists(home / ".codex"));

  stdfs::create_directories(home / ".codex");
  write(home / ".codex" / "hooks.json", R"({"model": "x", "hooks": {"PostToolUse": [{"hooks": [{"type": "command", "command": "/gone/.zelk/plugins/zelk-agent/scripts/on-post-tool-use.sh"}]}]}})");
  ASSERT_TRUE(zh::codex::stamp_codex_hooks(ctx));
  const std::string first = read(home / ".codex" / "hooks.json");
  const Json doc = parse(first);
  EXPECT_EQ(doc.begin().key(), "model");
  ASSERT_EQ(doc["hooks"]["PostToolUse"].size(), 1u);
  const auto shared = home / ".zelk" / "plugins" / "zelk-agent" / "scripts";
  EXPECT_EQ(doc["hooks"]["PostToolUse"][0]["hooks"][0]["command"],
            zh::shared::hook_command(shared, "Codex"));
  EXPECT_TRUE(executable(shared / "on-post-tool-use.sh"));
  expect_bash_syntax(shared / "on-post-tool-use.sh");

  ASSERT_TRUE(zh::codex::stamp_codex_hooks(ctx));
  EXPECT_EQ(read(home / ".codex" / "hooks.json"), first);
}

// ---- Gemini, OpenCode, pi --------------------------------------------------------

TEST_F(TempHome, GeminiExtensionIsWrittenWhole) {
  ASSERT_TRUE(zh::gemini::stamp_gemini_extension(ctx));
  const auto dir = home / ".gemini" / "extensions" / "zelk-gemini";
  ASSERT_EQ(zh::gemini::files().size(), 10u);
  for (const auto& f : zh::gemini::files()) {
    ASSERT_FALSE(f.contents.empty()) << f.name;
    EXPECT_EQ(read(dir / f.name), f.contents);
    if (stdfs::path(f.name).extension() == ".sh") {
      EXPECT_TRUE(executable(dir / f.name)) << f.name;
      expect_bash_syntax(dir / f.name);
    }
  }
  const Json manifest = parse(read(dir / "gemini-extension.json"));
  EXPECT_EQ(manifest["name"], "zelk-gemini");
  EXPECT_EQ(manifest["version"], "1.0.0");
  const Json hooks = parse(read(dir / "hooks" / "hooks.json"))["hooks"];
  std::vector<std::string> events;
  for (auto it = hooks.begin(); it != hooks.end(); ++it) events.push_back(it.key());
  EXPECT_EQ(events, (std::vector<std::string>{"SessionStart", "AfterAgent", "Notification", "BeforeAgent", "AfterTool"}));
  EXPECT_EQ(hooks["SessionStart"][0]["matcher"], "startup");
  EXPECT_EQ(hooks["AfterTool"][0]["hooks"][0]["command"], "${extensionPath}/scripts/on-post-tool-use.sh");
  // Every script a hook names is staged.
  for (auto it = hooks.begin(); it != hooks.end(); ++it) {
    std::string command = it.value()[0]["hooks"][0]["command"];
    EXPECT_TRUE(stdfs::exists(dir / command.substr(std::string("${extensionPath}/").size()))) << command;
  }
}

TEST_F(TempHome, OpenCodeUsesTheConfigurationDirectory) {
  EXPECT_FALSE(zh::opencode::stamp_opencode_plugin(ctx));  // OpenCode never ran

  stdfs::create_directories(home / ".config" / "opencode");
  ctx.env["XDG_CONFIG_HOME"] = "";  // empty counts as unset
  ASSERT_TRUE(zh::opencode::stamp_opencode_plugin(ctx));
  const auto plugin = home / ".config" / "opencode" / "plugin" / "zelk.js";
  EXPECT_EQ(read(plugin), zh::opencode::plugin_module());
  expect_node_syntax(plugin);

  const auto xdg = base / "xdg";
  stdfs::create_directories(xdg / "opencode");
  ctx.env["XDG_CONFIG_HOME"] = xdg.string();
  ASSERT_TRUE(zh::opencode::stamp_opencode_plugin(ctx));
  EXPECT_TRUE(stdfs::exists(xdg / "opencode" / "plugin" / "zelk.js"));
}

TEST_F(TempHome, WriteIfChangedKeepsAnEqualFile) {
  const auto path = base / "m.js";
  ASSERT_TRUE(zh::opencode::write_if_changed(path, "same"));
  const auto inode = [&] {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
  };
  const auto before = inode();
  ASSERT_TRUE(zh::opencode::write_if_changed(path, "same"));
  EXPECT_EQ(inode(), before);  // not replaced
  ASSERT_TRUE(zh::opencode::write_if_changed(path, "other"));
  EXPECT_EQ(read(path), "other");
}

TEST_F(TempHome, PiNeedsItsAgentDirectory) {
  stdfs::create_directories(home / ".pi");
  EXPECT_FALSE(zh::pi::stamp_pi_extension(ctx));
  stdfs::create_directories(home / ".pi" / "agent");
  ASSERT_TRUE(zh::pi::stamp_pi_extension(ctx));
  const auto module = home / ".pi" / "agent" / "extensions" / "zelk.ts";
  EXPECT_EQ(read(module), zh::pi::extension_module());
  // The module is written without type annotations, so node can check it as JavaScript.
  const auto copy = base / "zelk-check.mjs";
  stdfs::copy_file(module, copy);
  expect_node_syntax(copy);
}

// ---- MCP entries -----------------------------------------------------------------

TEST(McpLegacyEntry, OnlyThePlainOldEntryIsLegacy) {
  struct Case {
    const char* json;
    bool legacy;
  };
  for (const Case c : {Case{R"({"command":"zelk","args":["mcp"]})", true},
                       Case{R"({"command":"/usr/local/bin/zelk","args":["mcp"]})", true},
                       Case{R"({"command":"/usr/local/bin/zelk","args":["mcp","--verbose"]})", false},
                       Case{R"({"command":"/usr/bin/notzelk2","args":["mcp"]})", false},
                       Case{R"({"command":"xzelk","args":["mcp"]})", false},
                       Case{R"({"command":"zelk","args":"mcp"})", false}, Case{R"("zelk")", false}}) {
    EXPECT_EQ(zh::mcp::is_legacy_zelk_server(parse(c.json)), c.legacy) << c.json;
  }
}

TEST_F(TempHome, RepoMcpJsonKeepsOtherServers) {
  // No zelk on the search path: the entry names the bare program.
  stdfs::create_directories(base / "empty-bin");
  ctx.env["PATH"] = (base / "empty-bin").string();
  write(base / "decoy-bin" / "zelk", "#!/bin/sh\n");  // on the process's PATH only
  stdfs::permissions(base / "decoy-bin" / "zelk", static_cast<stdfs::perms>(0755));
  setenv("PATH", (base / "decoy-bin").c_str(), 1);
  EXPECT_EQ(zh::mcp::which_zelk(ctx), std::nullopt);
  EXPECT_EQ(zh::mcp::zelk_server(ctx), parse(R"({"command":"zelk","args":["mcp"]})"));

  write(repo / ".mcp.json",
        R"({"mcpServers": {"zelk": {"command": "/opt/bin/zelk", "args": ["mcp"]}, "other": {"command": "o"}, "alpha": {"command": "a"}}, "extra": true})");
  ASSERT_TRUE(zh::mcp::ensure_repo_mcp_json(repo, ctx));
  const std::string first = read(repo / ".mcp.json");
  EXPECT_EQ(first,
            "{\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"o\"\n    },\n    \"alpha\": {\n"
            "      \"command\": \"a\"\n    },\n    \"zelk-vcs\": {\n      \"command\": \"zelk\",\n      \"args\": [\n"
            "        \"mcp\"\n      ]\n    }\n  },\n  \"extra\": true\n}");
  ASSERT_TRUE(zh::mcp::ensure_repo_mcp_json(repo, ctx));
  EXPECT_EQ(read(repo / ".mcp.json"), first);

  // An existing entry is replaced in place; a non-legacy "zelk" stays.
  write(repo / ".mcp.json",
        R"({"mcpServers": {"zelk-vcs": {"command": "old"}, "zelk": {"command": "zelk", "args": ["mcp", "--verbose"]}}})");
  ASSERT_TRUE(zh::mcp::ensure_repo_mcp_json(repo, ctx));
  const Json doc = parse(read(repo / ".mcp.json"));
  EXPECT_EQ(doc["mcpServers"].begin().key(), "zelk-vcs");
  EXPECT_EQ(doc["mcpServers"]["zelk-vcs"]["command"], "zelk");
  EXPECT_TRUE(doc["mcpServers"].contains("zelk"));

  for (const char* text : {R"({"mcpServers": []})", "not json", "[]"}) {
    write(repo / ".mcp.json", text);
    EXPECT_FALSE(zh::mcp::ensure_repo_mcp_json(repo, ctx)) << text;
    EXPECT_EQ(read(repo / ".mcp.json"), text);
  }
}

TEST_F(TempHome, ShellMcpConfigNamesTheProgramFound) {
  const auto bin = base / "bin";
  write(bin / "zelk", "#!/bin/sh\n");
  stdfs::permissions(bin / "zelk", static_cast<stdfs::perms>(0755));
  ctx.env["PATH"] = bin.string() + ":/usr/bin:/bin";
  setenv("PATH", "/usr/bin:/bin", 1);  // the process's PATH has no zelk
  write(home / ".zelk" / "shell-mcp-config.json", R"({"mcpServers": {"someone-else": {}}})");

  auto path = zh::mcp::ensure_shell_mcp_config(ctx);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, (home / ".zelk" / "shell-mcp-config.json").string());
  EXPECT_EQ(parse(read(*path)),
            parse(R"({"mcpServers":{"zelk-vcs":{"command":")" + (bin / "zelk").string() + R"(","args":["mcp"]}}})"));
}

// ---- the entry point ---------------------------------------------------------------

TEST_F(TempHome, WireAgentsForRepo) {
  for (const char* dir : {".codex", ".kimi", ".config/opencode", ".pi/agent"}) stdfs::create_directories(home / dir);
  const auto report = zh::wire_agents_for_repo(repo, ctx);
  EXPECT_TRUE(report.shell_mcp);
  EXPECT_TRUE(report.repo_mcp);
  EXPECT_TRUE(report.claude);
  EXPECT_TRUE(report.gemini);
  EXPECT_TRUE(report.codex);
  EXPECT_TRUE(report.kimi);
  EXPECT_TRUE(report.opencode);
  EXPECT_TRUE(report.pi);
  EXPECT_TRUE(stdfs::exists(home / ".kimi" / "config.toml"));

  // No home of the caller's: only the repository's own file is written.
  ctx.home.reset();
  const auto bare = zh::wire_agents_for_repo(base / "other", ctx);
  EXPECT_FALSE(bare.shell_mcp);
  EXPECT_TRUE(bare.repo_mcp);
  EXPECT_FALSE(bare.claude || bare.gemini || bare.codex || bare.kimi || bare.opencode || bare.pi);
  EXPECT_FALSE(stdfs::exists(base / "other" / ".claude"));
}

// The scripts both agents carry alike are staged from one text; the payload
// builder names the agent whose hooks run it.
TEST(AgentScripts, SharedScriptsComeFromOneTextWithTheAgentNamed) {
  auto find = [](std::span<const zh::ScriptFile> set, std::string_view name) -> std::string_view {
    for (const auto& f : set)
      if (f.name == name) return f.contents;
    return {};
  };
  const auto claude = zh::claude::scripts();
  const auto gemini = zh::gemini::files();
  for (std::string_view shared : {"should-use-structured.sh", "zelk-notify.sh"}) {
    ASSERT_FALSE(find(claude, shared).empty()) << shared;
    EXPECT_EQ(find(claude, shared), find(gemini, std::string("scripts/") + std::string(shared))) << shared;
  }
  const std::string_view c = find(claude, "build-payload.sh");
  const std::string_view g = find(gemini, "scripts/build-payload.sh");
  EXPECT_NE(c.find(R"(--arg agent "claude")"), std::string_view::npos);
  EXPECT_NE(g.find(R"(--arg agent "gemini")"), std::string_view::npos);
  EXPECT_EQ(c.find("@AGENT@"), std::string_view::npos);
  EXPECT_EQ(g.find("@AGENT@"), std::string_view::npos);
}

}  // namespace
}  // namespace hooks_test
