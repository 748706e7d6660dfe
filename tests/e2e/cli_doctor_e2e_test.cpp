// zelk doctor end to end in a repository with snapshots (one of a file that is
// gone), the intent gate in its pre-commit hook, a shadow branch made with
// plain git, and two zelk copies of different versions on PATH, the hook
// naming one of them; agent sessions that hang, one ended long ago and one
// live with its token counts; the question to end the hanging ones answered
// at a pseudo-terminal.

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <set>

#include "zelk/json.hpp"
#include "zelk_repo_test.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;

using zelk_e2e::Env;
using zelk_e2e::Ran;

class CliDoctorE2E : public zelk_e2e::RepoTest {
 protected:
  CliDoctorE2E() {
    repo.write("src/a.rs", "fn a() {}\n");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "base"});
    // Snapshots in the store's own document form.
    repo.write(".zelk/snapshots/src__a.rs__1.json",
               R"({"file_path":"src/a.rs","content":"fn a() {}\n","timestamp":1,"trigger":"t","agent_id":"x"})");
    repo.write(".zelk/snapshots/src__gone.rs__2.json",
               R"({"file_path":"src/gone.rs","content":"","timestamp":2,"trigger":"t","agent_id":"x"})");
    // The shadow branch: two checkpoints filed, made with git's plumbing.
    const std::string index = (repo.outside() / "shadow-index").string();
    auto blob = run("git", {"hash-object", "-w", "--stdin"}, {}, "{}");
    const std::string id = zelk_test::chomp(blob.out);
    for (const char* path : {"ab/cdef/0/checkpoint.json", "ab/cdef/1/checkpoint.json", "ab/cdef/metadata.json"})
      run("git", {"update-index", "--add", "--cacheinfo", "100644," + id + "," + path}, {{"GIT_INDEX_FILE", index}});
    const std::string tree = zelk_test::chomp(run("git", {"write-tree"}, {{"GIT_INDEX_FILE", index}}).out);
    const std::string commit = repo.git({"commit-tree", tree, "-m", "zelk: checkpoint abcdef (session 1)"});
    repo.git({"update-ref", "refs/heads/zelk/checkpoints", commit});
    // Two copies on PATH: this zelk (linked twice) and an older one the hook names.
    stdfs::create_directories(repo.outside() / "new");
    stdfs::create_symlink(ZELK_BIN, repo.outside() / "new/zelk");
    stdfs::create_directories(repo.outside() / "again");
    stdfs::create_symlink(ZELK_BIN, repo.outside() / "again/zelk");
    old_zelk = (repo.outside() / "old/zelk").string();
    zelk_test::write_file(old_zelk, "#!/bin/sh\necho 'zelk 0.1.0'\n");
    ::chmod(old_zelk.c_str(), 0755);
    zelk_test::write_file(repo.root() / ".git/hooks/pre-commit",
                          "#!/bin/sh\n# zelk hooks\n\"" + old_zelk + "\" verify-intent --staged\n");
    path_var = (repo.outside() / "new").string() + ":" + (repo.outside() / "again").string() + ":" +
               (repo.outside() / "old").string() + ":/usr/bin:/bin";
  }

  // Every program here in the repository, without accessible output unless a run asks for it.
  Ran run(const std::string& program, const std::vector<std::string>& args, const Env& extra = {},
          std::optional<std::string> input = std::nullopt) const {
    return RepoTest::run(program, args, zelk_e2e::joined({{"ZELK_ACCESSIBLE", std::nullopt}}, extra), std::nullopt,
                         std::move(input));
  }
  Ran doctor(const std::vector<std::string>& args) const {
    return run(ZELK_BIN, args, {{"PATH", path_var}});
  }

  std::string old_zelk;
  std::string path_var;
};

// ---- agent sessions -----------------------------------------------------------

std::uint64_t now_seconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// A session record in the store's document form.
std::string session_doc(const std::string& id, const std::string& phase, std::uint64_t started,
                        std::uint64_t last_activity, const std::string& extra = "") {
  return "{\"session_id\":\"" + id + "\",\"agent_id\":\"claude\",\"phase\":\"" + phase +
         "\",\"started_at\":" + std::to_string(started) + ",\"last_activity\":" + std::to_string(last_activity) +
         ",\"files_touched\":[\"src/a.rs\",\"src/b.rs\"],\"checkpoint_count\":0" + extra + "}";
}

class CliDoctorSessionsE2E : public CliDoctorE2E {
 protected:
  CliDoctorSessionsE2E() {
    const std::uint64_t now = now_seconds();
    // Active, quiet for two hours and a minute: stuck.
    repo.write(".zelk/sessions/stuck-1.json", session_doc("stuck-1", "Active", now - 7300, now - 7260));
    // Ended nine days ago: old, never stuck.
    repo.write(".zelk/sessions/old-1.json", session_doc("old-1", "Ended", now - 9 * 86400, now - 9 * 86400));
    // Live (this test's process) and busy, with its token counts: the active session.
    repo.write(".zelk/sessions/live-1.json",
               session_doc("live-1", "Active", now - 60, now + 3600,
                           ",\"token_usage\":{\"input_tokens\":1200,\"output_tokens\":300,\"cache_read_tokens\":0,"
                           "\"cache_creation_tokens\":0,\"api_call_count\":1},\"model_name\":\"claude-sonnet\","
                           "\"pid\":" +
                               std::to_string(::getpid())));
  }

  std::string phase_of(const std::string& id) const {
    auto doc = zelk::json::parse(zelk_test::read_text(repo.root() / (".zelk/sessions/" + id + ".json")));
    return doc && doc->contains("phase") ? (*doc)["phase"].get<std::string>() : "";
  }

  // zelk doctor with a pseudo-terminal for its input and output, `answer` typed once the
  // question shows (nothing typed when it never does). The output with "\r\n" as "\n".
  Ran doctor_at_terminal(const std::string& answer) const {
    const auto env =
        zelk_e2e::environment_block(zelk_e2e::joined(zelk_e2e::quiet_env(repo.home()),
                                                     {{"ZELK_ACCESSIBLE", std::nullopt}, {"PATH", path_var}}));
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string bin = ZELK_BIN, cmd = "doctor", dir = repo.root().string();
    char* argv[] = {const_cast<char*>(bin.c_str()), const_cast<char*>(cmd.c_str()), nullptr};
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      ::execve(bin.c_str(), argv, envp.data());
      ::_exit(127);
    }
    Ran r;
    if (pid < 0) {
      ADD_FAILURE() << "forkpty failed";
      return r;
    }
    const std::string question = "Force-end all stuck sessions? [Y/n] ";
    bool typed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      pollfd p{master, POLLIN, 0};
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      if (left <= 0) {
        ADD_FAILURE() << "zelk doctor did not finish at the terminal:\n" << r.out;
        ::kill(pid, SIGKILL);
        break;
      }
      if (::poll(&p, 1, left) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;  // EIO once the program has closed its side
      r.out.append(buf, static_cast<std::size_t>(n));
      if (!typed && r.out.find(question) != std::string::npos) {
        typed = true;
        const std::string line = answer + "\n";
        EXPECT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      }
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::string plain;
    for (char c : r.out)
      if (c != '\r') plain.push_back(c);
    r.out = plain;
    return r;
  }
};

TEST_F(CliDoctorSessionsE2E, FindsStuckAndOldSessionsAndEndsTheStuckAfterAYes) {
  const std::string found =
      "  ⚠ Found 1 stuck session(s):\n\n    ● stuck-1 — Active but no interaction for 121 minutes\n"
      "      ↳ Agent: claude, Files: 2\n";
  const std::string old = "  🧹 1 ended session(s) older than 7 days on disk — zelk sessions --prune\n";
  const std::string cost = "  💰 Active session cost: ~$";

  // The report lists the stuck session and counts it; it asks nothing and ends nothing.
  const auto json = doctor({"doctor", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = zelk::json::parse(json.out);
  ASSERT_TRUE(doc) << json.out;
  ASSERT_EQ((*doc)["stuck_sessions"].size(), 1u) << json.out;
  EXPECT_EQ((*doc)["stuck_sessions"][0]["session_id"], "stuck-1");
  EXPECT_EQ((*doc)["stuck_sessions"][0]["agent_id"], "claude");
  EXPECT_EQ((*doc)["stuck_sessions"][0]["files_touched"], 2);
  EXPECT_EQ((*doc)["stuck_sessions"][0]["reason"], "Active but no interaction for 121 minutes");
  EXPECT_EQ((*doc)["issues_found"], 3);  // the session besides the snapshot and the skew
  EXPECT_EQ(phase_of("stuck-1"), "Active");

  // A yes piped in is no answer at a terminal: listed and counted, nothing ended.
  const auto piped = run(ZELK_BIN, {"doctor"}, {{"PATH", path_var}}, std::string("y\n"));
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(piped.out.find(found), std::string::npos) << piped.out;
  EXPECT_EQ(piped.out.find("Ended session"), std::string::npos) << piped.out;
  EXPECT_NE(piped.out.find(old), std::string::npos) << piped.out;
  EXPECT_NE(piped.out.find(cost), std::string::npos) << piped.out;
  EXPECT_NE(piped.out.find("(1200 in/300 out tokens, claude-sonnet)\n"), std::string::npos) << piped.out;
  EXPECT_EQ(phase_of("stuck-1"), "Active");

  // No at the terminal: nothing ended either.
  const auto no = doctor_at_terminal("n");
  ASSERT_EQ(no.status, 0) << no.out;
  EXPECT_NE(no.out.find(found + "  Force-end all stuck sessions? [Y/n] "), std::string::npos) << no.out;
  EXPECT_EQ(no.out.find("Ended session"), std::string::npos) << no.out;
  EXPECT_EQ(phase_of("stuck-1"), "Active");

  // Yes at the terminal ends the stuck session and only it; the old one stays on disk and
  // the live one goes on. The session is counted all the same.
  const auto yes = doctor_at_terminal("y");
  ASSERT_EQ(yes.status, 0) << yes.out;
  EXPECT_NE(yes.out.find("    ✓ Ended session stuck-1\n"), std::string::npos) << yes.out;
  EXPECT_NE(yes.out.find(old), std::string::npos) << yes.out;
  EXPECT_EQ(phase_of("stuck-1"), "Ended");
  EXPECT_EQ(phase_of("live-1"), "Active");
  EXPECT_EQ(phase_of("old-1"), "Ended");
  const auto count = [](const std::string& out) {
    const auto at = out.find("Doctor complete. ");
    return at == std::string::npos ? -1 : std::stoi(out.substr(at + 17));
  };
  EXPECT_EQ(count(yes.out), count(piped.out));

  // Ended, it is stuck no more.
  const auto after = doctor({"doctor"});
  EXPECT_NE(after.out.find("  ✓ No stuck sessions found.\n"), std::string::npos) << after.out;
  EXPECT_EQ(count(after.out), count(piped.out) - 1);
}

TEST_F(CliDoctorE2E, JsonReport) {
  auto r = doctor({"doctor", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto doc = zelk::json::parse(r.out);
  ASSERT_TRUE(doc) << r.out;
  const auto& j = *doc;
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"stuck_sessions", "snapshots", "hooks_installed", "shadow",
                                            "plugins_loaded", "signing", "cloud_rotation", "skill_ledger",
                                            "replay_orphans", "binaries", "issues_found"}));
  EXPECT_EQ(j["snapshots"]["total"], 2);
  EXPECT_EQ(j["snapshots"]["orphaned"], 1);
  EXPECT_EQ(j["snapshots"]["approx_kb"], 0);  // (10 + 200 + 0 + 200) / 1024
  EXPECT_EQ(j["hooks_installed"], true);
  EXPECT_EQ(j["shadow"]["exists"], true);
  EXPECT_EQ(j["shadow"]["checkpoints"], 2);
  EXPECT_EQ(j["signing"]["status"], "missing");
  const auto& bins = j["binaries"];
  EXPECT_EQ(bins["running"]["path"], std::string(ZELK_BIN));
  ASSERT_EQ(bins["on_path"].size(), 2u) << bins.dump();  // the second link to this zelk counts once
  EXPECT_EQ(bins["on_path"][0]["path"], (repo.outside() / "new/zelk").string());
  EXPECT_EQ(bins["on_path"][0]["version"], bins["running"]["version"]);
  EXPECT_EQ(bins["on_path"][1]["version"], "0.1.0");
  EXPECT_EQ(bins["hook_invokes"]["path"], old_zelk);
  EXPECT_EQ(bins["hook_invokes"]["version"], "0.1.0");
  EXPECT_EQ(bins["version_skew"], true);
  EXPECT_EQ(j["issues_found"], 2);  // the snapshot of a file that is gone and the skew
  // Read only: the stuck sessions, snapshots and worktrees are left as they were.
  EXPECT_TRUE(stdfs::exists(repo.root() / ".zelk/snapshots/src__gone.rs__2.json"));
}

// Worktrees left on "zelk-replay/" branches: the JSON report lists them and
// keeps them; the text run lists them, removes them with their branches and
// counts no issue. A worktree on another branch stays.
TEST_F(CliDoctorE2E, ReplayWorktreesLeftBehind) {
  const std::string base = zelk_test::chomp(run("git", {"rev-parse", "HEAD"}).out);
  const auto issues = [](const std::string& out) {
    const auto at = out.find("Doctor complete.");
    return at == std::string::npos ? std::string("none") : out.substr(at, out.find('\n', at) - at);
  };
  const std::string before = issues(doctor({"doctor"}).out);
  const stdfs::path holder = repo.outside() / "zelk-replay-Q1w2E3";
  stdfs::create_directories(holder);
  repo.git({"worktree", "add", "-q", (holder / "zelk-replay-claude").string(), "-b", "zelk-replay/claude", base});
  repo.git({"worktree", "add", "-q", (repo.outside() / "zelk-replay-codex").string(), "-b", "zelk-replay/codex", base});
  repo.git({"worktree", "add", "-q", (repo.outside() / "mine").string(), "-b", "mine", base});
  const std::string claude = stdfs::canonical(holder / "zelk-replay-claude").string();
  const std::string codex = stdfs::canonical(repo.outside() / "zelk-replay-codex").string();

  auto json = doctor({"doctor", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = zelk::json::parse(json.out);
  ASSERT_TRUE(doc) << json.out;
  const auto& orphans = (*doc)["replay_orphans"];
  ASSERT_EQ(orphans.size(), 2u) << orphans.dump();
  std::set<std::pair<std::string, std::string>> got;
  for (const auto& o : orphans) got.insert({o["branch"].get<std::string>(), o["path"].get<std::string>()});
  EXPECT_EQ(got, (std::set<std::pair<std::string, std::string>>{{"zelk-replay/claude", claude}, {"zelk-replay/codex", codex}}));
  EXPECT_TRUE(stdfs::exists(claude));

  auto text = doctor({"doctor"});
  ASSERT_EQ(text.status, 0) << text.err;
  const std::string first = orphans[0]["branch"].get<std::string>() + " (" + orphans[0]["path"].get<std::string>() + ")";
  const std::string second = orphans[1]["branch"].get<std::string>() + " (" + orphans[1]["path"].get<std::string>() + ")";
  EXPECT_NE(text.out.find("\n  ▸ Replay worktrees\n  ⚠ 2 orphaned replay worktree(s) left by an interrupted run:\n"
                          "    · " + first + "\n    · " + second + "\n    ↳ cleaned 2 worktree(s).\n"),
            std::string::npos)
      << text.out;
  EXPECT_EQ(issues(text.out), before);
  EXPECT_FALSE(stdfs::exists(claude));
  EXPECT_FALSE(stdfs::exists(holder));
  EXPECT_FALSE(stdfs::exists(codex));
  EXPECT_TRUE(stdfs::exists(repo.outside() / "mine" / "src/a.rs"));
  EXPECT_EQ(repo.git({"branch", "--list", "zelk-replay/*"}), "");
  EXPECT_NE(repo.git({"branch", "--list", "mine"}), "");
  EXPECT_NE(doctor({"doctor"}).out.find("\n  ▸ Replay worktrees\n  ✓ No orphaned replay worktrees.\n"), std::string::npos);
}

TEST_F(CliDoctorE2E, TextRun) {
  auto r = doctor({"doctor"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto has = [&](const std::string& line) {
    EXPECT_NE(r.out.find(line), std::string::npos) << "missing: " << line << "\n" << r.out;
  };
  has("\n🩺 Zelk Doctor: Diagnosing repository health...\n\n");
  has("  ✓ No stuck sessions found.\n");
  has("\n  ⚠ 1 orphaned snapshots (files no longer exist).\n");
  has("  ✓ 2 snapshots using ~0 KB on disk.\n");
  has("  ✓ Git hooks installed.\n");
  has("  ℹ Running: " + std::string(ZELK_BIN) + " (");
  has("    ● on PATH: " + (repo.outside() / "old/zelk").string() + " (0.1.0)\n");
  has("  ℹ pre-commit hook invokes " + old_zelk + " (0.1.0)\n");
  has("  ⚠ Version skew: the binaries above disagree.");
  has("  ✓ Shadow branch healthy (2 checkpoints archived).\n");
  has("  ⚠ Claude Code status line: issues detected\n    ✗ Script missing: " + repo.home().string() +
      "/.claude/zelk-statusline.sh\n");
  has("\n  ▸ Signing key\n  ℹ No signing key on disk yet (");
  has("\n  ▸ Replay worktrees\n  ✓ No orphaned replay worktrees.\n");
  // The snapshot, the skew, the missing script and the missing statusLine (jq may be missing too).
  EXPECT_TRUE(r.out.find("  ⚠ Doctor complete. 4 issue(s) found.\n") != std::string::npos ||
              r.out.find("  ⚠ Doctor complete. 5 issue(s) found.\n") != std::string::npos)
      << r.out;

  // Accessible output names the header's glyph.
  auto acc = run(ZELK_BIN, {"doctor"}, {{"PATH", path_var}, {"ZELK_ACCESSIBLE", "1"}});
  EXPECT_NE(acc.out.find("\n[DOCTOR] Zelk Doctor"), std::string::npos) << acc.out;

  // Outside a repository the run stops at the repository step with the error exit.
  zelk_test::TempDir plain;
  const Ran out = zelk({"doctor"}, {}, plain.path());
  EXPECT_EQ(out.status, 1);
  EXPECT_NE(out.out.find("Git hooks not installed"), std::string::npos);
  EXPECT_EQ(out.out.find("Shadow branch"), std::string::npos);
  EXPECT_EQ(out.err, "Error: \"error: Not a Git repository. Run git init first, or use zelk init to set one up.\"\n");
  const Ran json = zelk({"doctor", "--json"}, {}, plain.path());
  EXPECT_EQ(json.status, 0);
  auto doc = zelk::json::parse(json.out);
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["shadow"]["exists"], false);
  // Nothing is made where no repository was found: a stray .zelk there would
  // later be taken for a repository's root.
  EXPECT_FALSE(stdfs::exists(plain.path() / ".zelk"));
}

}  // namespace
