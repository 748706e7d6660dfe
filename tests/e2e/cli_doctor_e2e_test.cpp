// zelk doctor end to end in a repository with snapshots (one of a file that is
// gone), the intent gate in its pre-commit hook, a shadow branch made with
// plain git, and two zelk copies of different versions on PATH, the hook
// naming one of them.

#include <gtest/gtest.h>

#include <sys/stat.h>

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
