// zelk enable, disable and init end to end: the built program in temporary
// repositories with a temporary HOME, judged by real git (hooks run by git
// itself, pushes to a bare remote, notes read back).

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>

#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk_run.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk_e2e::run_zelk;

// git with a chosen PATH and identity, for commits whose hooks must run.
zelk::proc::Output git_env(const stdfs::path& cwd, const std::vector<std::string>& args,
                           const std::string& path = "/usr/local/bin:/usr/bin:/bin") {
  // The -c settings come before the subcommand in args, because git reads them as global options
  // only there. They supply an identity, which a commit would otherwise take from configuration.
  std::vector<std::string> all = {"-c", "user.name=Test", "-c", "user.email=test@example.com"};
  all.insert(all.end(), args.begin(), args.end());
  // git hands its environment on to the hooks it runs, so this PATH is also the one in which a
  // hook looks up commands. GIT_CONFIG_NOSYSTEM keeps the machine's system-wide git settings out
  // of the result.
  return zelk_e2e::run_program("/usr/bin/git", all, cwd,
                               {{"PATH", path}, {"GIT_CONFIG_NOSYSTEM", "1"}, {"ZELK_NONINTERACTIVE", "1"}});
}

// Maps each hook's file name to its full text, so comparing two of these maps with == checks both
// which hooks exist and every byte in them. The sorted map also hides the unspecified order in
// which a directory is listed.
std::map<std::string, std::string> hook_files(const stdfs::path& dir) {
  std::map<std::string, std::string> files;
  // Fresh repositories usually hold git's .sample templates, which git does not run as hooks, so
  // they are left out of the comparison.
  for (const auto& e : stdfs::directory_iterator(dir))
    if (!e.path().string().ends_with(".sample")) files[e.path().filename().string()] = zelk_test::read_text(e.path());
  return files;
}

// The stages build on each other in one repository: enable, enable again, disable, commit, disable
// again. Moving one changes what the later ones find.
TEST(CliSetupE2E, EnableTwiceKeepsHooksAndDisableTakesEveryBlockOut) {
  zelk_test::GitRepo repo;
  repo.write("a.txt", "one\n");
  repo.git({"add", "."});
  repo.git({"commit", "-qm", "base"});
  // A hook of the user's own has to exist before enable runs, so that enable must add to it rather
  // than create it. It is written after the base commit, which therefore runs without it.
  zelk_test::write_file(repo.root() / ".git/hooks/pre-commit", "#!/bin/bash\necho mine\n");

  auto first = run_zelk({"enable"}, repo.root(), repo.home());
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.out.find("Zelk capture is on."), std::string::npos);
  EXPECT_NE(first.out.find("Ready.\n"), std::string::npos);
  const auto hooks = repo.root() / ".git/hooks";
  const auto after_first = hook_files(hooks);
  ASSERT_TRUE(after_first.count("pre-push"));
  // The user's text must stay in front: the shebang works only as the first line of the file. One
  // blank line then separates it from zelk's marker, and disable has to take that line out again
  // too.
  EXPECT_TRUE(after_first.at("pre-commit").starts_with("#!/bin/bash\necho mine\n\n# --- ZELK SEMANTIC ENGINE ---"));
  // The hook calls the program by its quoted path instead of a bare name, so a path with spaces
  // works and PATH is not consulted.
  EXPECT_NE(after_first.at("pre-commit").find(std::string("\"") + ZELK_BIN + "\" verify-intent --staged"),
            std::string::npos);
  EXPECT_TRUE(stdfs::exists(repo.root() / ".zelk/.gitignore"));
  EXPECT_NE(zelk_test::read_text(repo.root() / ".claude/settings.json").find("zelk validate-tool"), std::string::npos);

  auto quiet = run_zelk({"enable", "--quiet"}, repo.root(), repo.home());
  ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.out.find("Zelk capture is on."), std::string::npos);
  // Enabling again must change nothing: a second block in pre-commit, a rewritten hook or an extra
  // file would each make the two maps differ.
  EXPECT_EQ(hook_files(hooks), after_first);

  auto off = run_zelk({"disable"}, repo.root(), repo.home());
  ASSERT_EQ(off.exit_code, 0) << off.err;
  EXPECT_NE(off.out.find("Cleaned Zelk's block from 6 git hook(s)."), std::string::npos) << off.out;
  EXPECT_NE(off.out.find("Removed the tool gate"), std::string::npos);
  // A hook that enable created may stay behind as a file, as EnableHonoursHooksPath shows; what
  // has to be gone is the text of zelk's block.
  for (const auto& [name, text] : hook_files(hooks)) EXPECT_EQ(text.find("ZELK"), std::string::npos) << name;
  // An exact comparison, so that the blank line put before the block is shown to be removed along
  // with it.
  EXPECT_EQ(zelk_test::read_text(hooks / "pre-commit"), "#!/bin/bash\necho mine\n");

  // zelk gone from PATH: git's hooks still let the commit through.
  repo.write("a.txt", "two\n");
  auto commit = git_env(repo.root(), {"commit", "-qam", "after disable"}, "/usr/bin:/bin");
  EXPECT_EQ(commit.exit_code, 0) << commit.err;
  // Exit code 0 alone would also come from a commit that ran no hook. The word "mine" proves that
  // the user's pre-commit still ran after the clean-up.
  EXPECT_NE((commit.out + commit.err).find("mine"), std::string::npos);  // hook output goes to stderr

  auto again = run_zelk({"disable"}, repo.root(), repo.home());
  EXPECT_NE(again.out.find("Zelk capture wasn't enabled here"), std::string::npos);

  zelk_test::TempDir plain;
  auto outside = run_zelk({"enable"}, plain.path(), repo.home());
  EXPECT_EQ(outside.exit_code, 1);
  EXPECT_NE(outside.err.find("Not a git repository. Run `git init` first, then `zelk enable`."), std::string::npos);
}

TEST(CliSetupE2E, EnableHonoursHooksPath) {
  zelk_test::GitRepo repo;
  // git resolves a relative core.hooksPath from the directory the hooks run in, here the root of
  // the checkout. The test does not create tools/hooks itself, so enable has to cope with that.
  repo.git({"config", "core.hooksPath", "tools/hooks"});
  auto r = run_zelk({"enable"}, repo.root(), repo.home());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("core.hooksPath=tools/hooks"), std::string::npos);
  EXPECT_TRUE(stdfs::exists(repo.root() / "tools/hooks/commit-msg"));
  // Once core.hooksPath is set, git no longer looks in .git/hooks, so a hook installed there would
  // not run.
  EXPECT_FALSE(stdfs::exists(repo.root() / ".git/hooks/commit-msg"));
  auto off = run_zelk({"disable"}, repo.root(), repo.home());
  // This hook was created by enable, not by the user. Disable leaves the file with its shebang
  // alone, which as a script does nothing and exits 0, so git goes on as if there were no hook.
  EXPECT_EQ(zelk_test::read_text(repo.root() / "tools/hooks/commit-msg"), "#!/bin/sh\n");
}

// A push of main does not send refs/notes/zelk by itself. Finding that ref on the remote after a
// plain push therefore shows that the pre-push hook sent it.
TEST(CliSetupE2E, PrePushCarriesTheNotesToABareRemote) {
  zelk_test::GitRepo repo;
  const auto bare = repo.outside() / "remote.git";
  zelk_test::run("git", {"init", "-q", "--bare", bare.string()});
  repo.write("a.txt", "one\n");
  repo.git({"add", "."});
  repo.git({"commit", "-qm", "one"});
  repo.git({"remote", "add", "origin", bare.string()});
  ASSERT_EQ(run_zelk({"enable", "--quiet"}, repo.root(), repo.home()).exit_code, 0);

  // Without -f, git refuses to add a note to a commit that already has one, so this step relies on
  // nothing else having written a zelk note for HEAD.
  repo.git({"notes", "--ref=zelk", "add", "-m", "{\"id\":\"first\"}", "HEAD"});
  auto push1 = git_env(repo.root(), {"push", "-q", "origin", "main"});
  ASSERT_EQ(push1.exit_code, 0) << push1.err;
  const std::string remote_first = zelk_test::chomp(zelk_test::run("git", {"--git-dir", bare.string(), "rev-parse", "refs/notes/zelk"}).out);
  EXPECT_EQ(remote_first, repo.git({"rev-parse", "refs/notes/zelk"}));

  repo.write("a.txt", "two\n");
  // The --no-verify flag skips pre-commit and commit-msg, so zelk's checks cannot stop this
  // commit. It applies to this command alone; the push below still runs pre-push.
  ASSERT_EQ(git_env(repo.root(), {"commit", "-qam", "two", "--no-verify"}).exit_code, 0);
  repo.git({"notes", "--ref=zelk", "add", "-m", "{\"id\":\"second\"}", "HEAD"});
  auto push2 = git_env(repo.root(), {"push", "-q", "origin", "main"});
  ASSERT_EQ(push2.exit_code, 0) << push2.err;
  const std::string remote_second = zelk_test::chomp(zelk_test::run("git", {"--git-dir", bare.string(), "rev-parse", "refs/notes/zelk"}).out);
  // The ref already exists on the remote this time, so the hook must move it forward. Without this
  // check, a hook that manages just the first push could go unnoticed.
  EXPECT_NE(remote_second, remote_first);
  EXPECT_EQ(remote_second, repo.git({"rev-parse", "refs/notes/zelk"}));

  const auto clone = repo.outside() / "clone";
  zelk_test::run("git", {"clone", "-q", "-b", "main", bare.string(), clone.string()});
  // A clone does not bring refs/notes along by default, so the ref has to be fetched by name.
  // Commit ids are the same in every clone, which lets the original HEAD find its note here.
  zelk_test::run("git", {"-C", clone.string(), "fetch", "-q", "origin", "refs/notes/zelk:refs/notes/zelk"});
  EXPECT_EQ(zelk_test::chomp(zelk_test::run("git", {"-C", clone.string(), "notes", "--ref=zelk", "show", repo.git({"rev-parse", "HEAD"})}).out),
            "{\"id\":\"second\"}");
}

// The init runs share one repository, so each starts from the files that the ones before it left
// behind.
TEST(CliSetupE2E, InitWithoutATerminal) {
  zelk_test::GitRepo repo;
  repo.write("a.txt", "one\n");
  repo.git({"add", "."});
  repo.git({"commit", "-qm", "base"});

  auto none = run_zelk({"init", "--agents", "none"}, repo.root(), repo.home());
  ASSERT_EQ(none.exit_code, 0) << none.err;
  EXPECT_NE(none.out.find("No agents selected"), std::string::npos);
  EXPECT_NE(none.out.find("Non-interactive: skipping API key prompt"), std::string::npos);
  // The test passes no such variable itself; it comes from the environment the program is run in.
  // Without it, init could leave a background process behind after the test.
  EXPECT_NE(none.out.find("Watcher daemon not started — ZELK_NO_DAEMON is set."), std::string::npos);
  EXPECT_NE(none.out.find("Zelk is now protecting your repository."), std::string::npos);
  EXPECT_NE(zelk_test::read_text(repo.root() / ".git/hooks/pre-commit").find("capture-context"), std::string::npos);

  auto bare = run_zelk({"init"}, repo.root(), repo.home());
  EXPECT_EQ(bare.exit_code, 0);
  EXPECT_NE(bare.out.find("No terminal to ask in"), std::string::npos);

  // One name in the list is good and one is unknown. The whole list is refused, and the missing
  // banner below shows that the names are checked before the setup output begins.
  auto typo = run_zelk({"init", "--agents", "claude code, claud"}, repo.root(), repo.home());
  EXPECT_EQ(typo.exit_code, 1);
  EXPECT_NE(typo.err.find("--agents: don't know claud. Pick from: Claude Code, VS Code, Gemini CLI, Cursor, Claude "
                          "Desktop, Aider, OpenCode, or `all` / `none`."),
            std::string::npos)
      << typo.err;
  EXPECT_EQ(typo.out.find("SECURING REPOSITORY"), std::string::npos);

  // VS Code twice: one entry each, the watcher task line only the first time.
  auto vs1 = run_zelk({"init", "--agents", "vs-code"}, repo.root(), repo.home());
  ASSERT_EQ(vs1.exit_code, 0) << vs1.err;
  const std::string mcp = zelk_test::read_text(repo.root() / ".vscode/mcp.json");
  const std::string ext = zelk_test::read_text(repo.root() / ".vscode/extensions.json");
  const std::string tasks = zelk_test::read_text(repo.root() / ".vscode/tasks.json");
  EXPECT_NE(vs1.out.find("watcher daemon will auto-start"), std::string::npos);
  // "vs-code", "VS Code" and "vscode" all choose the same editor, so this run must find the
  // entries of the previous one instead of adding a second set.
  auto vs2 = run_zelk({"init", "--agents", "VS Code"}, repo.root(), repo.home());
  ASSERT_EQ(vs2.exit_code, 0) << vs2.err;
  EXPECT_EQ(vs2.out.find("watcher daemon will auto-start"), std::string::npos);
  EXPECT_NE(vs2.out.find("registered in .vscode/mcp.json"), std::string::npos);
  EXPECT_EQ(zelk_test::read_text(repo.root() / ".vscode/mcp.json"), mcp);
  EXPECT_EQ(zelk_test::read_text(repo.root() / ".vscode/extensions.json"), ext);
  EXPECT_EQ(zelk_test::read_text(repo.root() / ".vscode/tasks.json"), tasks);
  auto doc = zelk::json::parse(mcp);
  ASSERT_TRUE(doc);
  // The editor is told to start `zelk` by its bare name, which it looks up in PATH, whereas the
  // git hooks hold the program's own path.
  EXPECT_EQ((*doc)["servers"]["zelk-vcs"], zelk::json::parse(R"({"command":"zelk","args":["mcp"],"type":"stdio"})").value());

  // A file that does not parse is left as it is.
  zelk_test::write_file(repo.root() / ".vscode/extensions.json", "{ // my comment\n}");
  auto vs3 = run_zelk({"init", "--agents", "vscode"}, repo.root(), repo.home());
  // VS Code accepts comments in this file but strict JSON does not. An editor file that cannot be
  // merged gives a message, not a failed init; hooks that cannot be installed do fail it, as the
  // next test shows.
  EXPECT_EQ(vs3.exit_code, 0);
  EXPECT_EQ(zelk_test::read_text(repo.root() / ".vscode/extensions.json"), "{ // my comment\n}");
  EXPECT_NE(vs3.out.find(".vscode/extensions.json is not valid JSON"), std::string::npos);
}

TEST(CliSetupE2E, InitWhoseHooksCannotBeInstalledEndsWithOne) {
  zelk_test::GitRepo repo;
  // A hook that is not UTF-8 cannot be searched for zelk's blocks, so it is left alone.
  zelk_test::write_file(repo.root() / ".git/hooks/pre-commit", "#!/bin/sh\n\xff\n");
  auto r = run_zelk({"init", "--agents", "none"}, repo.root(), repo.home());
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("did not contain valid UTF-8"), std::string::npos) << r.out;
  // The closing success line must be missing as well, so that the text does not contradict the
  // exit code.
  EXPECT_EQ(r.out.find("Zelk is now protecting your repository."), std::string::npos) << r.out;
  EXPECT_EQ(zelk_test::read_text(repo.root() / ".git/hooks/pre-commit"), "#!/bin/sh\n\xff\n");
}

// The ignore file is what opts the checkout in: an init that cannot write it has not done its work.
TEST(CliSetupE2E, InitWhoseIgnoreFileCannotBeWrittenEndsWithOne) {
  zelk_test::GitRepo repo;
  // create_directories makes the last part a directory too, so a directory sits at the lock file's
  // path and the write fails. Unlike removed write permission, this also stops a run as root.
  stdfs::create_directories(repo.root() / ".zelk" / ".gitignore.lock");
  auto r = run_zelk({"init", "--agents", "none"}, repo.root(), repo.home());
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("could not write .zelk/.gitignore: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Zelk is now protecting your repository."), std::string::npos) << r.out;
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk" / ".gitignore"));
}

TEST(CliSetupE2E, InitOutsideARepositoryWithoutATerminalWritesNothing) {
  zelk_test::TempDir dir;
  zelk_test::TempDir home;
  auto r = run_zelk({"init", "--agents", "all"}, dir.path(), home.path());
  // Ending with 0 here differs from enable, which ends with 1 outside a repository.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("No Git repository found in this directory."), std::string::npos);
  EXPECT_NE(r.out.find("Run zelk init inside a Git repository, or let Zelk create one."), std::string::npos);
  EXPECT_TRUE(stdfs::is_empty(dir.path()));
}

TEST(CliSetupE2E, InitWithoutHomeWritesNothingOfTheEditorsIntoTheRepository) {
  zelk_test::GitRepo repo;
  // The nullopt takes HOME out of the environment altogether. A path built on a missing HOME would
  // turn relative and land in the working directory, which is this repository.
  auto r = run_zelk({"init", "--agents", "cursor,claude desktop,claude code"}, repo.root(), repo.home(),
                    {{"HOME", std::nullopt}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("HOME not set \u2014 skipping the Cursor MCP settings."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("HOME not set \u2014 skipping the Claude Desktop configuration."), std::string::npos);
  EXPECT_NE(r.out.find("HOME not set \u2014 skipping agent integrations."), std::string::npos);
  EXPECT_FALSE(stdfs::exists(repo.root() / "Library"));
  // Files that belong to the repository do not depend on HOME, so they are still written while the
  // per-user settings are skipped.
  EXPECT_TRUE(stdfs::exists(repo.root() / ".cursorrules"));
  EXPECT_TRUE(stdfs::exists(repo.root() / ".claude/zelk-vuv.json"));
}

TEST(CliSetupE2E, BaselineNeedsAFirstCommit) {
  zelk_test::GitRepo repo;
  repo.write("src/lib.rs", "fn alpha() -> u32 { 1 }\nfn beta() {}\n");
  repo.git({"add", "."});
  // The files are staged but nothing is committed. The baseline is kept as a git note, and a note
  // needs a commit to hang on, so the run has to fail without announcing a baseline.
  auto early = run_zelk({"init", "--agents", "none", "--force-baseline"}, repo.root(), repo.home());
  EXPECT_EQ(early.exit_code, 1);
  EXPECT_EQ(early.out.find("Baseline established"), std::string::npos);
  EXPECT_NE(early.err.find("needs a first commit"), std::string::npos) << early.err;
  // The context file is still there after the failed run and gone once the second run has
  // succeeded, as the last check shows.
  EXPECT_TRUE(stdfs::exists(repo.root() / ".git/ZELK_CTX.json"));

  repo.git({"commit", "-qm", "base", "--no-verify"});
  auto r = run_zelk({"init", "--agents", "none", "--force-baseline"}, repo.root(), repo.home());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::smatch m;
  // The capture takes the 32 hex digits of the printed ID, which must equal the id stored in the
  // note. The match points into r.out, so r has to outlive m.
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Baseline established successfully \\(ID: ([0-9a-f]{32})\\)")))
      << r.out;
  auto note = zelk::json::parse(repo.git({"notes", "--ref=zelk", "show", "HEAD"}));
  ASSERT_TRUE(note);
  EXPECT_EQ((*note)["id"], m[1].str());
  EXPECT_EQ((*note)["agent_id"], "Zelk Initializer");
  EXPECT_FALSE((*note)["ast_nodes"].empty());
  EXPECT_TRUE(std::regex_match((*note)["file_oids"]["src/lib.rs"].get<std::string>(), std::regex("v3:[0-9a-f]{40}")));
  EXPECT_FALSE(stdfs::exists(repo.root() / ".git/ZELK_CTX.json"));
}

}  // namespace

namespace {

// The intent rows of a checkout's log.
std::size_t logged_rows(const stdfs::path& root) {
  const auto log = root / ".zelk/intent_log.jsonl";
  // A missing log counts as no rows, so the case without setup needs no special treatment.
  if (!stdfs::exists(log)) return 0;
  const std::string text = zelk_test::read_text(log);
  // Counts finished lines: "a\nb\n" gives 2, while "a\nb" gives 1.
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A checkout that never ran `zelk init` or `zelk enable` quarantines every
// intent, however often it is asked (the quarantine record's `.zelk/` does
// not opt it in); after `zelk init` or `zelk enable` intents are logged.
TEST(CliSetupE2E, OnlyInitAndEnableOptTheCheckoutIn) {
  struct Case {
    std::vector<std::string> setup;  // empty: none
  } cases[] = {{{}}, {{"init", "--agents", "none"}}, {{"enable", "--quiet"}}};
  for (const Case& c : cases) {
    // Each case gets a new repository, because an opt-in left by one case would spoil the next.
    zelk_test::GitRepo repo;
    const std::string name = c.setup.empty() ? "no setup" : c.setup.front();
    if (!c.setup.empty()) {
      auto s = run_zelk(c.setup, repo.root(), repo.home());
      ASSERT_EQ(s.exit_code, 0) << name << ": " << s.err;
    }
    // The second round matters for the case without setup: the first has already left a quarantine
    // record by then, and that must not count as opting in.
    for (int i = 0; i < 2; ++i) {
      auto r = run_zelk({"log-intent", "change " + std::to_string(i), "--type", "Docs"}, repo.root(), repo.home());
      ASSERT_EQ(r.exit_code, 0) << name << ": " << r.err;
      // Compares two truths, so the message must appear without setup and must be absent with it.
      // The exit code is 0 either way.
      EXPECT_EQ(r.err.find("quarantined") != std::string::npos, c.setup.empty()) << name << ": " << r.err;
    }
    EXPECT_EQ(logged_rows(repo.root()), c.setup.empty() ? 0u : 2u) << name;
  }
}

}  // namespace
