// The arms whose services are still to come, end to end: each checks its arguments as it will
// once its service exists, then names what is missing on standard error with status 1, and
// leaves every file of the repository and the home as it found it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "zelk_run.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;

// Every file and directory below `top` with its contents, links by their target.
std::map<std::string, std::string> tree(const stdfs::path& top) {
  std::map<std::string, std::string> out;
  for (auto it = stdfs::recursive_directory_iterator(top); it != stdfs::recursive_directory_iterator(); ++it) {
    const std::string rel = stdfs::relative(it->path(), top).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + stdfs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "/";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream body;
      body << in.rdbuf();
      out[rel] = body.str();
    }
  }
  return out;
}

// The paths whose entry differs between two trees, or is in one only.
std::vector<std::string> changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  std::vector<std::string> out;
  for (const auto& [path, body] : before) {
    auto it = after.find(path);
    if (it == after.end() || it->second != body) out.push_back(path);
  }
  for (const auto& [path, body] : after) {
    if (!before.count(path)) out.push_back(path);
  }
  return out;
}

enum class Where { Root, Subdir, Bare, Plain };

struct Case {
  std::vector<std::string> args;
  Where where;
  int status;
  std::string out;
  std::string err;
};

class CliHandlersE2E : public ::testing::Test {
 protected:
  CliHandlersE2E() {
    repo.write("src/lib.rs", "fn main() {}\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "first"});
    stdfs::create_directories(repo.outside() / "plain");
    repo.git({"init", "-q", "--bare", (repo.outside() / "bare.git").string()});
    // Start-up's own daily release check stamps the home once; that is not the arms' doing.
    EXPECT_EQ(zelk_e2e::run_zelk({"beat", "--session", "warm-up"}, repo.root(), repo.home()).exit_code, 0);
  }
  stdfs::path dir(Where w) const {
    switch (w) {
      case Where::Root: return repo.root();
      case Where::Subdir: return repo.root() / "src";
      case Where::Bare: return repo.outside() / "bare.git";
      case Where::Plain: return repo.outside() / "plain";
    }
    return repo.root();
  }
  void check(const std::vector<Case>& cases) const {
    for (const Case& c : cases) {
      std::string line;
      for (const auto& a : c.args) line += a + " ";
      const auto before = tree(repo.outside());
      auto r = zelk_e2e::run_zelk(c.args, dir(c.where), repo.home(), {}, "");
      EXPECT_EQ(r.exit_code, c.status) << line << r.err;
      EXPECT_EQ(r.out, c.out) << line;
      if (c.status == 2) {
        EXPECT_NE(r.err, "") << line;  // the parser's usage error
      } else {
        EXPECT_EQ(r.err, c.err) << line;
      }
      EXPECT_EQ(changed(before, tree(repo.outside())), std::vector<std::string>{}) << line;
    }
  }
  zelk_test::GitRepo repo;
};

const std::string kNoRepo = "Error: \"zelk grant: not inside a git repository\"\n";
const std::string kUnknownPack =
    "📦 Zelk Policy Marketplace: Installing no-such-pack\n✗ Unknown policy pack 'no-such-pack'. Available: security, "
    "payments, web-app, owasp, airbnb-js, google-style, pep-python\n  ↳ Run zelk policy list for full descriptions.\n";

const std::string kNotHuman =
    "Error: \"`zelk grant issue` only runs for a human at an interactive terminal — agents cannot issue their own "
    "authorization for a protected operation\"\n";

TEST_F(CliHandlersE2E, GrantChecksRepositoryThenOperationThenLifetime) {
  check({
      // The repository comes first, for every verb, and before the operation is read.
      {{"grant", "issue", "--op", "rm", "--target", "x"}, Where::Plain, 1, "", kNoRepo},
      {{"grant", "list"}, Where::Bare, 1, "", kNoRepo},
      {{"grant", "list", "--json"}, Where::Plain, 1, "", kNoRepo},
      {{"grant", "revoke", "g-1"}, Where::Bare, 1, "", kNoRepo},
      // The operation as typed in the refusal; the spellings of a force-push all accepted.
      {{"grant", "issue", "--op", "rm", "--target", "x"}, Where::Root, 1, "",
       "Error: \"unknown operation `rm` — use delete, reset or force-push\"\n"},
      {{"grant", "issue", "--op", " Rename ", "--target", "x"}, Where::Subdir, 1, "",
       "Error: \"unknown operation ` Rename ` — use delete, reset or force-push\"\n"},
      // Past the operation and the lifetime only a human at a terminal issues; these runs have none.
      {{"grant", "issue", "--op", "FORCE_PUSH", "--target", "main"}, Where::Root, 1, "", kNotHuman},
      {{"grant", "issue", "--op", " ForcePush\t", "--target", "main"}, Where::Root, 1, "", kNotHuman},
      {{"grant", "issue", "--op", "force-push", "--target", "main"}, Where::Root, 1, "", kNotHuman},
      {{"grant", "issue", "--op", "Delete", "--target", "src/lib.rs", "--no-pin"}, Where::Subdir, 1, "", kNotHuman},
      {{"grant", "issue", "--op", "reset", "--target", "git reset --hard", "--ttl-mins", "0"}, Where::Root, 1, "",
       kNotHuman},
      // A lifetime whose seconds do not fit 64 bits is refused; the largest that does passes on.
      {{"grant", "issue", "--op", "reset", "--target", "x", "--ttl-mins", "307445734561825861"}, Where::Root, 1, "",
       "Error: \"--ttl-mins 307445734561825861 is too long: a grant lives at most 307445734561825860 minutes\"\n"},
      {{"grant", "issue", "--op", "reset", "--target", "x", "--ttl-mins", "307445734561825860"}, Where::Root, 1, "",
       kNotHuman},
      {{"grant", "list"}, Where::Subdir, 0, "No pending grants.\n", ""},
      {{"grant", "list", "--json"}, Where::Root, 0, "[]\n", ""},
      {{"grant", "revoke", "g-1"}, Where::Root, 0, "No pending grant g-1 — nothing to revoke.\n", ""},
      // The grammar's own refusals stay usage errors.
      {{"grant", "issue", "--op", "delete"}, Where::Root, 2, "", ""},
  });
}

TEST_F(CliHandlersE2E, PolicyAddOfAnUnknownPackNamesTheCatalogueAndWritesNothing) {
  check({
      {{"policy", "add", "no-such-pack"}, Where::Root, 0, kUnknownPack, ""},
      {{"policy", "add", "no-such-pack"}, Where::Plain, 0, kUnknownPack, ""},
  });
}

TEST_F(CliHandlersE2E, PlanningAndOrchestrationStopAtTheirEngines) {
  const std::string no_key =
      "\xF0\x9F\xA7\xA0 Zelk Orchestrator: Planning Milestone for add a login page\n\xE2\x9C\x97 No API key configured "
      "for provider gemini. Cannot plan in headless mode. Set one via `zelk config set-api-key`.\n";
  const std::string no_plan =
      "\xE2\x9A\xA1 Zelk Executor: Handing Over Atomic Waves\n\xE2\x9C\x97 No active milestone found.\n";
  const std::string no_agents =
      "\nAgent Detection:\n  \xE2\x9C\x97 Claude Code \xE2\x80\x94 not found (install: npm i -g @anthropic-ai/claude-code)\n"
      "  \xE2\x9C\x97 Gemini CLI \xE2\x80\x94 not found (install: npm i -g @anthropic/gemini-cli or npx "
      "@anthropic/gemini-cli)\n  \xE2\x86\x92 No agents found. Install at least one to use orchestration.\n\n"
      "Error: \"No agents available. Install 'claude' (npm i -g @anthropic-ai/claude-code) or 'gemini' CLI.\"\n";
  // A workflow file without a team key stops the daemon before it starts.
  const std::string sym = "Error: \"WORKFLOW.md must specify tracker.project_slug\"\n";
  const std::string no_workflow =
      "No WORKFLOW.md found. Create .zelk/WORKFLOW.md to configure Symphony.\nSee: zelk symphony status\n";
  check({
      // Headless without a key: the planner stops before writing anything, and the run succeeds.
      {{"plan", "add a login page"}, Where::Root, 0, "", no_key},
      {{"plan", "add a login page"}, Where::Plain, 0, "", no_key},
      {{"execute"}, Where::Root, 0, "", no_plan},
      // Without a coding agent on PATH a run stops at detection and writes no session.
      {{"orchestrate", "run", "o", "--strategy", "manual"}, Where::Root, 1, "", no_agents},
      {{"orchestrate", "run", "o", "--strategy", "Round-Robin", "--base", "main", "--duo"}, Where::Root, 1, "", no_agents},
      // The stored sessions are read; without one there is nothing to pause or cancel.
      {{"orchestrate", "status"}, Where::Root, 0, "No active orchestration session.\n", ""},
      {{"orchestrate", "pause"}, Where::Root, 1, "", "Error: \"No active orchestration session\"\n"},
      {{"orchestrate", "resume", "-b", "main"}, Where::Root, 1, "", "Error: \"No active orchestration session\"\n"},
      {{"orchestrate", "cancel"}, Where::Root, 1, "", "Error: \"No active orchestration session\"\n"},
      {{"orchestrate", "list"}, Where::Plain, 0, "No orchestration sessions.\n", ""},
      {{"symphony", "status"}, Where::Root, 0, "", "No Symphony daemon state found. Is the daemon running?\n"},
      // No workflow file where the command runs: its notice, and a normal end.
      {{"symphony", "run", "--team", "ENG"}, Where::Root, 0, "", no_workflow},
      {{"symphony", "run", "--team", "ENG", "-l", "2", "-L", "bug"}, Where::Plain, 0, "", no_workflow},
  });
  // The file is looked for beside the current directory, not at the repository's root.
  repo.write(".zelk/WORKFLOW.md", "# workflow\n");
  check({
      {{"symphony", "run", "--team", "ENG"}, Where::Root, 1, "", sym},
      {{"symphony", "run", "--team", "ENG"}, Where::Subdir, 0, "", no_workflow},
  });
}

TEST_F(CliHandlersE2E, AgentSessionCommands) {
  check({
      {{"acp-run", "--cmd", "no-such-agent", "--prompt", "hi"}, Where::Root, 1, "",
       "✗ failed to spawn `no-such-agent`: spawn no-such-agent: No such file or directory\n"},
      {{"acp-run", "--cmd", "agent", "--arg=-v", "--arg", "x", "--prompt", "hi", "--timeout", "5", "--json"},
       Where::Plain, 1, "", "✗ failed to spawn `agent`: spawn agent: No such file or directory\n"},
      {{"acp-run", "--cmd", "agent", "--prompt", "hi", "--timeout", "-1"}, Where::Root, 2, "", ""},
      // The hook commands end with 0 on every path.
      {{"beat"}, Where::Root, 0, "", ""},
      {{"beat", "--session", " s1 ", "--agent", "codex"}, Where::Plain, 0, "", ""},
      {{"transcript-sync", "--session", "s", "--transcript", "/nonexistent.jsonl", "--agent-id", "a1"}, Where::Root,
       0, "", ""},
      // The runs are read and listed before `--push` is looked at.
      {{"subagents", "--transcript", "t.jsonl", "--push"}, Where::Root, 0, "no sub-agents ran in this session\n",
       "zelk subagents: --push needs --session\n"},
      {{"subagents", "--transcript", "t.jsonl", "--session", "s", "--push", "--json"}, Where::Plain, 0,
       "[]\npushed 0/0\n", ""},
  });
  // Whatever the hook hands it on standard input.
  for (const std::string input : {"", "not json", "{\"session_id\": \"  s2  \"}", "{\"session_id\": 7}"}) {
    auto r = zelk_e2e::run_zelk({"beat"}, repo.root(), repo.home(), {}, input);
    EXPECT_EQ(r.exit_code, 0) << input;
    EXPECT_EQ(r.out + r.err, "") << input;
  }
}

}  // namespace
