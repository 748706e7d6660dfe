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

zelk::Json parse_or_fail(const std::string& text) {
  auto v = zelk::json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : zelk::Json();
}

// The front matter of a skill file as PyYAML reads it, as JSON.
zelk::Json yaml_front_matter(const stdfs::path& file) {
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
    const auto front = yaml_front_matter(work / name / "SKILL.md");
    EXPECT_EQ(front["name"], name);
    EXPECT_EQ(front["description"], skill["description"]) << name;
    EXPECT_EQ(skill["commands"].size(), 2u);
  }

  auto cursor = run_zelk({"skills", "emit", "--agent", "cursor", "--skill", "zelk-prove", "--out", "rules"}, work, home);
  ASSERT_EQ(cursor.exit_code, 0) << cursor.err;
  const auto mdc = yaml_front_matter(work / "rules/zelk-prove.mdc");
  EXPECT_EQ(mdc["alwaysApply"], false);
  EXPECT_FALSE(mdc.contains("name"));
  EXPECT_NE(mdc["description"].get<std::string>().find("--goal \"<goal>\""), std::string::npos);

  auto in_home = run_zelk({"skills", "install", "claude-code"}, work, home);
  ASSERT_EQ(in_home.exit_code, 0) << in_home.err;
  EXPECT_NE(in_home.out.find("(your home directory)"), std::string::npos);
  EXPECT_TRUE(stdfs::is_regular_file(home / ".claude/skills/zelk-search/SKILL.md"));
  auto in_repo = run_zelk({"skills", "install", " GEMINI-CLI ", "--repo"}, work, home);
  ASSERT_EQ(in_repo.exit_code, 0) << in_repo.err;
  EXPECT_NE(in_repo.out.find("(this repo)"), std::string::npos);
  EXPECT_TRUE(stdfs::is_regular_file(work / ".gemini/skills/zelk-review/SKILL.md"));

  auto bad = run_zelk({"skills", "install", "copilot"}, work, home);
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("unknown agent 'copilot'"), std::string::npos) << bad.err;
}

TEST(CliMigrateE2E, MirrorsSourcesFromASubdirectoryPassingOverAFifoAndALinkOut) {
  zelk_test::GitRepo repo;
  zelk_test::TempDir outside;
  zelk_test::write_text(outside / "secret", "TOKEN=abc\n");
  stdfs::create_symlink(outside / "secret", repo.root() / ".cursorrules");
  ASSERT_EQ(::mkfifo((repo.root() / ".clinerules").c_str(), 0600), 0);
  repo.write(".github/copilot-instructions.md", "Prefer small functions.\n");
  repo.write("CLAUDE.md", "mine\n");
  stdfs::create_directories(repo.root() / "src/deep");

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
  EXPECT_EQ(agents.find("TOKEN"), std::string::npos);
  EXPECT_EQ(zelk_test::read_text(repo.root() / "CLAUDE.md"), "mine\n");
  auto again = run_zelk({"migrate"}, repo.root(), repo.home());
  EXPECT_TRUE(again.out.ends_with("\nAGENTS.md is already up to date. Nothing to do.\n")) << again.out;
}

}  // namespace
