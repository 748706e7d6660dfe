// zelk skills, zelk migrate and the agent integrations of zelk init and zelk
// disable end to end, in temporary repositories with a temporary HOME, the
// files judged by Python's json and yaml readers, bash with jq and node.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "zelk/json.hpp"
#include "zelk_run.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk_e2e::run_program;
using zelk_e2e::run_zelk;

// A parse failure is recorded without stopping the test, and the caller gets a default Json value.
// Checks that follow may then fail too, so the first message, which carries the text, is the one
// to read.
zelk::Json parse_or_fail(const std::string& text) {
  auto v = zelk::json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : zelk::Json();
}

// The front matter of a skill file as PyYAML reads it, as JSON.
zelk::Json yaml_front_matter(const stdfs::path& file) {
  // The slice starts at 4, the length of the opening `---` line with its newline, and ends before
  // the closing marker. A missing marker raises in Python, which shows up here as a nonzero exit
  // status.
  auto r = run_program("/usr/bin/python3",
                       {"-c",
                        "import json,sys,yaml\n"
                        "t=open(sys.argv[1]).read()\n"
                        "assert t.startswith('---\\n')\n"
                        "print(json.dumps(yaml.safe_load(t[4:t.index('\\n---\\n')])))",
                        file.string()},
                       file.parent_path(), {});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return parse_or_fail(r.out);
}

TEST(CliSkillsE2E, EmittedAndInstalledSkillsCarryFrontMatterPyYamlReads) {
  // Home and working directory are separate folders, so a skill written to the wrong one of the
  // two is noticed.
  zelk_test::TempDir dir;
  const auto home = dir / "home", work = dir / "work";
  stdfs::create_directories(home);
  stdfs::create_directories(work);
  auto emit = run_zelk({"skills", "emit"}, work, home);
  ASSERT_EQ(emit.exit_code, 0) << emit.err;
  EXPECT_TRUE(emit.out.ends_with("\u2713 emitted 6 skill file(s) for claude into .\n")) << emit.out;
  const auto list = parse_or_fail(run_zelk({"skills", "list", "--json"}, work, home).out);
  ASSERT_EQ(list.size(), 6u);
  for (const auto& skill : list) {
    const std::string name = skill["name"];
    // The listed name is used twice: as the folder that `emit` created under the working
    // directory, and as the value the front matter must carry.
    const auto front = yaml_front_matter(work / name / "SKILL.md");
    EXPECT_EQ(front["name"], name);
    EXPECT_EQ(front["description"], skill["description"]) << name;
    EXPECT_EQ(skill["commands"].size(), 2u);
  }

  // For cursor a skill is one `.mdc` file directly in the `--out` folder, with `alwaysApply` in
  // its front matter and no `name`, unlike the folder per skill checked above.
  auto cursor = run_zelk({"skills", "emit", "--agent", "cursor", "--skill", "zelk-prove", "--out", "rules"}, work, home);
  ASSERT_EQ(cursor.exit_code, 0) << cursor.err;
  const auto mdc = yaml_front_matter(work / "rules/zelk-prove.mdc");
  EXPECT_EQ(mdc["alwaysApply"], false);
  EXPECT_FALSE(mdc.contains("name"));
  // The description holds double quotes and angle brackets, so finding them intact after a real
  // YAML reader shows that the value was quoted correctly.
  EXPECT_NE(mdc["description"].get<std::string>().find("--goal \"<goal>\""), std::string::npos);

  // Without `--repo` the files go under HOME; with it, as in the next run, they go under the
  // working directory.
  auto in_home = run_zelk({"skills", "install", "claude-code"}, work, home);
  ASSERT_EQ(in_home.exit_code, 0) << in_home.err;
  EXPECT_NE(in_home.out.find("(your home directory)"), std::string::npos);
  EXPECT_TRUE(stdfs::is_regular_file(home / ".claude/skills/zelk-search/SKILL.md"));
  // The agent name has spaces around it and is in capitals, so it must be trimmed and compared
  // without regard to case.
  auto in_repo = run_zelk({"skills", "install", " GEMINI-CLI ", "--repo"}, work, home);
  ASSERT_EQ(in_repo.exit_code, 0) << in_repo.err;
  EXPECT_NE(in_repo.out.find("(this repo)"), std::string::npos);
  EXPECT_TRUE(stdfs::is_regular_file(work / ".gemini/skills/zelk-review/SKILL.md"));

  auto bad = run_zelk({"skills", "install", "copilot"}, work, home);
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("unknown agent 'copilot'"), std::string::npos) << bad.err;
}

// Of four candidate files just one is a source: the link leads out of the repository, the FIFO is
// no regular file, and CLAUDE.md is reported separately as left in place.
TEST(CliMigrateE2E, MirrorsSourcesFromASubdirectoryPassingOverAFifoAndALinkOut) {
  zelk_test::GitRepo repo;
  zelk_test::TempDir outside;
  zelk_test::write_text(outside / "secret", "TOKEN=abc\n");
  stdfs::create_symlink(outside / "secret", repo.root() / ".cursorrules");
  // Opening a FIFO for reading blocks until a writer appears. A reader that did not check the file
  // type first would hang here instead of failing.
  ASSERT_EQ(::mkfifo((repo.root() / ".clinerules").c_str(), 0600), 0);
  repo.write(".github/copilot-instructions.md", "Prefer small functions.\n");
  repo.write("CLAUDE.md", "mine\n");
  stdfs::create_directories(repo.root() / "src/deep");

  // Started two folders below the root, yet the reported path is relative to the root. Without
  // `--apply` this is a report only, so AGENTS.md must still be absent afterwards.
  auto report = run_zelk({"migrate", "--json"}, repo.root() / "src/deep", repo.home());
  ASSERT_EQ(report.exit_code, 0) << report.err;
  const auto json = parse_or_fail(report.out);
  ASSERT_EQ(json["sources"].size(), 1u) << report.out;
  EXPECT_EQ(json["sources"][0]["path"], ".github/copilot-instructions.md");
  EXPECT_EQ(json["sources"][0]["verdict"], "new");
  EXPECT_EQ(json["claude_md_left_in_place"], true);
  EXPECT_FALSE(stdfs::exists(repo.root() / "AGENTS.md"));

  auto apply = run_zelk({"migrate", "--apply"}, repo.root() / "src/deep", repo.home());
  ASSERT_EQ(apply.exit_code, 0) << apply.err;
  EXPECT_TRUE(apply.out.ends_with(
      "  CLAUDE.md \u2014 left in place (Claude Code reads it natively; not mirrored)\n"
      "Updated AGENTS.md \u2014 every agent now sees these instructions.\n")) << apply.out;
  const std::string agents = zelk_test::read_text(repo.root() / "AGENTS.md");
  EXPECT_TRUE(agents.starts_with("# Agent instructions\n\n<!-- ZELK_MIGRATE_BEGIN -->\n"));
  // The word occurs only in the file behind the link, so its absence shows that the link's target
  // was not copied.
  EXPECT_EQ(agents.find("TOKEN"), std::string::npos);
  EXPECT_EQ(zelk_test::read_text(repo.root() / "CLAUDE.md"), "mine\n");
  // Running again after the apply finds the mirrored block current. This run starts at the root,
  // so both starting folders lead to the same AGENTS.md.
  auto again = run_zelk({"migrate"}, repo.root(), repo.home());
  EXPECT_TRUE(again.out.ends_with("\nAGENTS.md is already up to date. Nothing to do.\n")) << again.out;
}

// Python's json module reads the file; its parsed value is what comes back.
zelk::Json python_json(const stdfs::path& file) {
  // Parsing with Python first means a file that only zelk's own parser would accept still fails,
  // through the exit status checked below.
  auto r = run_program("/usr/bin/python3", {"-c", "import json,sys; print(json.dumps(json.load(open(sys.argv[1]))))",
                                            file.string()},
                       file.parent_path(), {});
  EXPECT_EQ(r.exit_code, 0) << file << r.err;
  return parse_or_fail(r.out);
}

// Follows one repository through install, a second install and disable. Each file the user already
// had starts with distinctive content, so the final comparisons can tell restored content from
// content that was merely cleaned up.
TEST(CliIntegrationsE2E, InitInstallsEveryAgentsFilesAndDisableRestoresTheUsersOwn) {
  zelk_test::GitRepo repo;
  repo.write("a.txt", "one\n");
  repo.git({"add", "."});
  repo.git({"commit", "-qm", "base"});
  const auto home = repo.home();
  // There is no newline at the end. The installed block needs separators after this text, and
  // disable must remove them again for the exact comparison at the end to hold.
  const std::string user_claude = "# Project rules\n\nBe kind.";
  repo.write("CLAUDE.md", user_claude);
  // Holds an unrelated server and an older `zelk-vcs` entry. The first must survive untouched; the
  // second is replaced on install and must come back on disable.
  repo.write(".mcp.json", R"({"mcpServers":{"other":{"command":"x","args":[]},"zelk-vcs":{"command":"old"}}})");
  zelk_test::write_text(home / ".claude/settings.json", R"({"theme":"dark"})");
  // Text around an earlier block stays byte for byte through install and undo.
  const std::string user_agents = "Top  \n\n<!-- ZELK_START -->\nold\n<!-- ZELK_END -->\nBottom \t\n";
  repo.write("AGENTS.md", user_agents);
  // The user's own hook sits in the same `AfterAgent` list that the installation extends, so
  // install and removal have to work on single list elements and not on the whole list.
  repo.write(".gemini/settings.json",
             R"({"hooks":{"AfterAgent":[{"matcher":"*","hooks":[{"name":"mine","type":"command","command":"true"}]}],"Other":[]}})");

  auto init = run_zelk({"init", "--agents", "claude code,gemini cli,opencode"}, repo.root(), home,
                       {{"ZELK_NO_DAEMON", "1"}});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  EXPECT_NE(init.out.find("\u2713 Claude Code: MCP server, CLAUDE.md block, status line"), std::string::npos) << init.out;
  EXPECT_NE(init.out.find("\u2713 Gemini CLI: skill, intent hook, MCP (global + project), GEMINI.md block"),
            std::string::npos);
  EXPECT_NE(init.out.find("\u2713 OpenCode: AGENTS.md block"), std::string::npos);

  const auto mcp = python_json(repo.root() / ".mcp.json");
  EXPECT_EQ(mcp["mcpServers"].begin().key(), "other");
  // The old entry is replaced whole. The project file names the bare command `zelk`, while the
  // global Gemini settings checked below must hold an absolute path.
  EXPECT_EQ(mcp["mcpServers"]["zelk-vcs"], parse_or_fail(R"({"command":"zelk","args":["mcp"]})"));
  EXPECT_EQ(python_json(home / ".claude/settings.json")["statusLine"]["command"], "bash $HOME/.claude/zelk-statusline.sh");
  const auto global = python_json(home / ".gemini/settings.json");
  EXPECT_TRUE(global["mcpServers"]["zelk-vcs"]["command"].get<std::string>().starts_with("/"));
  const auto gemini = python_json(repo.root() / ".gemini/settings.json");
  // Two entries: the user's hook, still first, and the one added by the installation.
  EXPECT_EQ(gemini["hooks"]["AfterAgent"].size(), 2u);
  EXPECT_EQ(gemini["hooks"]["AfterAgent"][0]["hooks"][0]["name"], "mine");
  const auto manifest = python_json(repo.root() / ".zelk/integrations.json");
  EXPECT_EQ(manifest["agents"]["claude"]["files"].size(), 4u);
  // The replaced value is kept in the manifest as `prior`; it is the value that disable is later
  // expected to put back into `.mcp.json`.
  EXPECT_EQ(manifest["agents"]["claude"]["files"][0]["prior"], parse_or_fail(R"({"command":"old"})"));
  EXPECT_EQ(manifest["agents"]["gemini"]["files"].size(), 6u);
  // AGENTS.md existed before the installation, so it is recorded as not created, and disable must
  // edit it and not delete it.
  EXPECT_EQ(manifest["agents"]["opencode"]["files"][0]["created"], false);
  const std::string agents = zelk_test::read_text(repo.root() / "AGENTS.md");
  // The earlier block is replaced in place: the two spaces after `Top` and the tab after `Bottom`
  // are still there, and the new text begins directly behind the start marker.
  EXPECT_TRUE(agents.starts_with("Top  \n\n<!-- ZELK_START -->\n# Zelk Semantic Engine \u2014 Agent Protocol\n")) << agents;
  EXPECT_TRUE(agents.ends_with("\n<!-- ZELK_END -->\nBottom \t\n")) << agents;
  const std::string claude = zelk_test::read_text(repo.root() / "CLAUDE.md");
  // With no earlier block the new one is appended after a blank line. The program's version is
  // part of the expected heading, so a version change has to be made here too.
  EXPECT_TRUE(claude.starts_with("# Project rules\n\nBe kind.\n\n<!-- ZELK_START -->\n# Zelk Semantic Engine (v0.12.7)\n"));
  struct stat st {};
  // Fatal on failure, because `st` would hold no file mode otherwise. The mask below drops the
  // file type bits and leaves the permissions, which must include execution.
  ASSERT_EQ(::stat((home / ".claude/zelk-statusline.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // A second installation keeps the first priors.
  auto again = run_zelk({"init", "--agents", "claude code"}, repo.root(), home, {{"ZELK_NO_DAEMON", "1"}});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  // By now `.mcp.json` holds zelk's own entry. Recording that as the prior would make disable put
  // zelk back in place of the user's `old` command.
  EXPECT_EQ(python_json(repo.root() / ".zelk/integrations.json")["agents"]["claude"]["files"][0]["prior"],
            parse_or_fail(R"({"command":"old"})"));

  auto off = run_zelk({"disable"}, repo.root(), home);
  ASSERT_EQ(off.exit_code, 0) << off.err;
  EXPECT_NE(off.out.find("\u2713 restored /statusLine in ~/.claude/settings.json\n"), std::string::npos) << off.out;
  EXPECT_NE(off.out.find("\u2713 removed ~/.claude/zelk-statusline.sh\n"), std::string::npos);
  // CLAUDE.md is compared byte for byte, while the JSON files below are compared as parsed values,
  // so their spacing may differ from the start.
  EXPECT_EQ(zelk_test::read_text(repo.root() / "CLAUDE.md"), user_claude);
  EXPECT_EQ(python_json(repo.root() / ".mcp.json"),
            parse_or_fail(R"({"mcpServers":{"other":{"command":"x","args":[]},"zelk-vcs":{"command":"old"}}})"));
  EXPECT_EQ(python_json(home / ".claude/settings.json"), parse_or_fail(R"({"theme":"dark"})"));
  // The expected value is not quite the starting one: the empty `Other` list is gone, and an empty
  // `mcpServers` object remains.
  EXPECT_EQ(python_json(repo.root() / ".gemini/settings.json"),
            parse_or_fail(R"({"hooks":{"AfterAgent":[{"matcher":"*","hooks":[{"name":"mine","type":"command","command":"true"}]}]},"mcpServers":{}})"));
  // The block that stood here before the installation is not brought back. The text at both ends
  // stays, and no marker may be left between them.
  const std::string agents_after = zelk_test::read_text(repo.root() / "AGENTS.md");
  EXPECT_TRUE(agents_after.starts_with("Top") && agents_after.ends_with("Bottom \t\n")) << agents_after;
  EXPECT_EQ(agents_after.find("ZELK_"), std::string::npos);
  for (const char* gone : {"GEMINI.md", ".gemini/hooks/zelk-intent.js", ".zelk/integrations.json"})
    EXPECT_FALSE(stdfs::exists(repo.root() / gone)) << gone;
  EXPECT_FALSE(stdfs::exists(home / ".gemini/skills/zelk-vuv.md"));
  EXPECT_FALSE(stdfs::exists(home / ".claude/zelk-statusline.sh"));
}

// Three situations share one repository, so each one must clean up whatever would stop the next.
TEST(CliIntegrationsE2E, RecordsOutsideThePlanAndLinksLeadingOutAreRefused) {
  zelk_test::GitRepo repo;
  repo.write("a.txt", "one\n");
  repo.git({"add", "."});
  repo.git({"commit", "-qm", "base"});
  const auto home = repo.home();
  zelk_test::write_text(home / ".bashrc", "export KEEP=1\n");
  // A cloned manifest naming a file zelk never creates: never acted on.
  repo.write(".zelk/integrations.json",
             R"({"version":0,"agents":{"claude":{"installed_at":"@1","files":[{"path":"~/.bashrc","kind":"created","created":true},{"path":".mcp.json","kind":"json","pointer":"/x"}]}}})");
  // The manifest claims that zelk created `~/.bashrc`, which taken at its word would have disable
  // delete it. The command still succeeds, prints the file as kept, and leaves both records in the
  // manifest.
  auto off = run_zelk({"disable"}, repo.root(), home);
  ASSERT_EQ(off.exit_code, 0) << off.err;
  EXPECT_EQ(zelk_test::read_text(home / ".bashrc"), "export KEEP=1\n");
  EXPECT_NE(off.out.find("kept ~/.bashrc (created)"), std::string::npos) << off.out;
  EXPECT_EQ(python_json(repo.root() / ".zelk/integrations.json")["agents"]["claude"]["files"].size(), 2u);

  // A manifest that does not read is never replaced.
  repo.write(".zelk/integrations.json", "{not json");
  // Only the printed message and the untouched bytes are checked here, not the exit status.
  auto bad = run_zelk({"init", "--agents", "claude code"}, repo.root(), home, {{"ZELK_NO_DAEMON", "1"}});
  EXPECT_NE(bad.out.find("is not a valid integrations manifest"), std::string::npos) << bad.out;
  EXPECT_EQ(zelk_test::read_text(repo.root() / ".zelk/integrations.json"), "{not json");
  // Needed so the next `init` gets past the manifest check and reaches the CLAUDE.md link.
  stdfs::remove(repo.root() / ".zelk/integrations.json");

  // CLAUDE.md linked out of the repository is an error naming it; the target stays.
  zelk_test::TempDir elsewhere;
  zelk_test::write_text(elsewhere / "notes.md", "private\n");
  stdfs::create_symlink(elsewhere / "notes.md", repo.root() / "CLAUDE.md");
  auto linked = run_zelk({"init", "--agents", "claude code"}, repo.root(), home, {{"ZELK_NO_DAEMON", "1"}});
  EXPECT_NE(linked.out.find("CLAUDE.md is a symbolic link leading out of the repository"), std::string::npos)
      << linked.out;
  // Writing through the link would have put the block into this file, outside the repository.
  EXPECT_EQ(zelk_test::read_text(elsewhere / "notes.md"), "private\n");
}

// The status line script under bash and jq, the intent hook under node.
TEST(CliIntegrationsE2E, AgentScriptsRunUnderBashJqAndNode) {
  // Runs the installed copies of the scripts, so quoting mistakes made while writing them out
  // would show up as well.
  zelk_test::GitRepo repo;
  repo.write("a.txt", "one\n");
  repo.git({"add", "."});
  repo.git({"commit", "-qm", "base"});
  const auto home = repo.home();
  ASSERT_EQ(run_zelk({"init", "--agents", "claude code,gemini cli"}, repo.root(), home, {{"ZELK_NO_DAEMON", "1"}}).exit_code, 0);
  const std::string script = (home / ".claude/zelk-statusline.sh").string();
  // Wednesday 2026-01-07 14:00 UTC is peak time; 22:00 is not.
  const std::string peak = "1767794400", off_peak = "1767823200";
  // Feeds one payload to the script on standard input with a fixed clock. Calls share the same
  // HOME, so a later redraw sees the log left by earlier ones.
  auto redraw = [&](const std::string& payload, const std::string& now) {
    return run_program("/bin/bash", {script}, repo.root(), {{"HOME", home.string()}, {"ZELK_STATUSLINE_NOW", now}}, payload);
  };
  // The first redraw of a session has nothing to compare with, so it shows only the level: 42.5 is
  // rounded to 43, in the output and in the log alike.
  auto first = redraw(R"({"session_id":"s1","model":{"display_name":"Opus"},"rate_limits":{"five_hour":{"used_percentage":42.5}},"cost":{"total_cost_usd":0.5},"context_window":{"used_percentage":10,"total_input_tokens":1000,"total_output_tokens":1000}})", off_peak);
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_NE(first.out.find("43%"), std::string::npos) << first.out;
  EXPECT_EQ(first.out.find("session"), std::string::npos);
  const auto log = home / ".zelk/usage/statusline.jsonl";
  // The whole file can be parsed as one document only because a single redraw has been logged so
  // far.
  const auto first_line = parse_or_fail(zelk_test::read_text(log));
  EXPECT_EQ(first_line["5h"], 43);
  EXPECT_EQ(first_line["peak"], false);

  // Same session, so the change counts: 50 - 43 gives +7%, while output tokens went from 1000 to
  // 1200 and input did not move. That small gain at an off-peak hour raises the three alerts.
  auto second = redraw(R"({"session_id":"s1","rate_limits":{"five_hour":{"used_percentage":50}},"context_window":{"total_input_tokens":1000,"total_output_tokens":1200}})", off_peak);
  EXPECT_NE(second.out.find("+7%"), std::string::npos) << second.out;
  for (const char* alert : {"\u26a0msg-7%", "\u26a0silent-drain", "\u26a0off-peak-drain"})
    EXPECT_NE(second.out.find(alert), std::string::npos) << alert << "\n" << second.out;
  EXPECT_NE(second.out.find("usage jumped, barely any output"), std::string::npos) << second.out;

  // A new session id, so no jump is computed; 91% of the seven-day limit is enough by itself for
  // the wall warning.
  auto wall = redraw(R"({"session_id":"s2","rate_limits":{"seven_day":{"used_percentage":91}}})", peak);
  EXPECT_NE(wall.out.find(" WALL "), std::string::npos) << wall.out;
  EXPECT_NE(wall.out.find("\u26a1PEAK"), std::string::npos);
  EXPECT_NE(wall.out.find("zelk usage --plan"), std::string::npos);
  // A reset three hours away means two of the five hours have passed, or 40% of the window. With
  // 65% used, the script reports burning 25 points ahead.
  const long reset = std::stol(peak) + 3 * 3600;
  auto burn = redraw(R"({"rate_limits":{"five_hour":{"used_percentage":65,"resets_at":)" + std::to_string(reset) + "}}}", peak);
  EXPECT_NE(burn.out.find("\U0001F525burn+25%"), std::string::npos) << burn.out;
  EXPECT_NE(burn.out.find("3h0m"), std::string::npos) << burn.out;
  // A payload without data prints nothing, and one that is not JSON still exits with 0, so the
  // status line cannot fail its caller.
  EXPECT_EQ(redraw("{}", off_peak).out, "");
  EXPECT_EQ(redraw("not json", off_peak).exit_code, 0);
  // Every line of the log is one JSON object.
  auto lines = run_program("/usr/bin/python3", {"-c", "import json,sys\nfor l in open(sys.argv[1]): json.loads(l)\nprint('ok')", log.string()}, repo.root(), {});
  EXPECT_EQ(lines.out, "ok\n") << lines.err;

  const std::string hook = (repo.root() / ".gemini/hooks/zelk-intent.js").string();
  // The model's text opens with a fenced code block. The intent must be the first line after the
  // fence with its indent removed, not the code and not the later line.
  auto after = run_program("/usr/bin/env", {"node", hook}, repo.root(), {},
                           R"({"event":"AfterAgent","history":[{"role":"model","parts":[{"text":"```js\nx()\n```\n  Fixed the login redirect\nmore"}]}]})");
  EXPECT_EQ(after.exit_code, 0) << after.err;
  EXPECT_EQ(zelk_test::read_text(repo.root() / ".gemini.intent"), "[Gemini CLI] Fixed the login redirect");
  EXPECT_EQ(parse_or_fail(after.out)["event"], "AfterAgent");
  // Unreadable input still yields an empty JSON object on standard output, so the caller can parse
  // the reply; the error goes to standard error only.
  auto broken = run_program("/usr/bin/env", {"node", hook}, repo.root(), {}, "nope");
  EXPECT_EQ(broken.out, "{}\n");
  EXPECT_NE(broken.err.find("Zelk Hook Error: "), std::string::npos);
  auto start = run_program("/usr/bin/env", {"node", hook}, repo.root(), {}, R"({"event":"SessionStart"})");
  EXPECT_NE(start.err.find("Powered by Zelk"), std::string::npos);
}

}  // namespace
