// zelk ci end to end: the built binary in a real git repository. Opening exactly the current
// directory, trigger spelling, verdict statuses and lines, the staged work judged by the
// pre-commit gates, the listing, and the exported workflow read back by PyYAML.

#include <gtest/gtest.h>

#include "zelk/json.hpp"
#include "zelk_repo_test.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;

using zelk_e2e::Ran;

class CliCiE2E : public zelk_e2e::RepoTest {
 protected:
  CliCiE2E() { repo.git({"commit", "-q", "--allow-empty", "-m", "start"}); }

  // The index judged is the repository's own, not one a calling hook names.
  Ran zelk(const std::vector<std::string>& args, const std::optional<stdfs::path>& cwd = std::nullopt) const {
    return RepoTest::zelk(args, {{"GIT_INDEX_FILE", std::nullopt}}, cwd);
  }
};

TEST_F(CliCiE2E, RunRefusalsExitTwo) {
  stdfs::create_directories(repo.root() / "sub");
  auto sub = zelk({"ci", "run"}, repo.root() / "sub");
  EXPECT_EQ(sub.status, 2);
  EXPECT_TRUE(sub.err.starts_with("Semantic CI: not a git repository (")) << sub.err;
  EXPECT_EQ(sub.out, "");

  auto unknown = zelk({"ci", "run", "--trigger", "deploy"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "Semantic CI: unknown trigger `deploy` (use pre-commit/pre-push/pr/manual)\n");

  repo.write(".zelk/pipelines/bad.toml", "name = [\n");
  auto bad = zelk({"ci", "run"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(bad.err.starts_with("Semantic CI: ")) << bad.err;
}

TEST_F(CliCiE2E, VerdictsAndStatuses) {
  repo.write(".zelk/pipelines/checks.toml",
             "name = \"checks\"\non = [\"pre-push\"]\n"
             "[[step]]\nname = \"lint\"\nrun = \"echo lint failed >&2; exit 3\"\nblocking = false\n"
             "[[step]]\nname = \"tests\"\nrun = \"true\"\nblocking = true\n");
  // Spellings of a trigger are trimmed and folded; no step declared for pre-commit runs nothing.
  auto none = zelk({"ci", "run", "--trigger", "  COMMIT "});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "· No checks ran for this step.\n");
  auto none_json = zelk({"ci", "run", "--trigger", "pre-commit", "--json"});
  EXPECT_EQ(none_json.out, "[]\n");

  // An advisory failure is advice and leaves the status 0.
  auto advice = zelk({"ci", "run", "--trigger", "pre-push"});
  EXPECT_EQ(advice.status, 0) << advice.err;
  EXPECT_NE(advice.out.find("  ✗ lint (advice)\n      "), std::string::npos) << advice.out;
  EXPECT_NE(advice.out.find("  ✓ tests\n"), std::string::npos) << advice.out;
  EXPECT_EQ(advice.out.find("One of these"), std::string::npos);

  // A blocking failure is status 1 with the trigger's phrase, in text and JSON alike.
  repo.write(".zelk/pipelines/checks.toml",
             "name = \"checks\"\non = [\"pre-push\", \"manual\"]\n"
             "[[step]]\nname = \"tests\"\nrun = \"exit 1\"\nblocking = true\n");
  auto blocked = zelk({"ci", "run", "--trigger", "pre-push"});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_NE(blocked.out.find("\n✗ One of these stopped the push. Fix it, or drop `blocking` for that step in "
                             ".zelk/pipelines.\n"),
            std::string::npos)
      << blocked.out;
  auto manual = zelk({"ci", "run"});
  EXPECT_EQ(manual.status, 1);
  EXPECT_NE(manual.out.find("One of these would stop a commit."), std::string::npos) << manual.out;
  auto json = zelk({"ci", "run", "--trigger", "pre-push", "--json"});
  EXPECT_EQ(json.status, 1);
  auto doc = zelk::json::parse(json.out);
  ASSERT_TRUE(doc) << json.out;
  ASSERT_EQ(doc->size(), 1u);
  EXPECT_EQ((*doc)[0]["pipeline"], "checks");
  EXPECT_EQ((*doc)[0]["blocked"], true);
}

// The pre-commit gates judge the staged files (not the working tree), through the status command.
TEST_F(CliCiE2E, StatusJudgesTheStagedWork) {
  repo.write("app.py", "def handler():\n    pass\n");
  repo.git({"add", "app.py"});
  // The working copy is finished, but the staged one is what a commit would take.
  repo.write("app.py", "def handler():\n    return 42\n");
  auto staged = zelk({"ci", "status"});
  EXPECT_EQ(staged.status, 1) << staged.out << staged.err;
  EXPECT_NE(staged.out.find("✗ No half-finished code"), std::string::npos) << staged.out;
  EXPECT_NE(staged.out.find("One of these stopped the commit."), std::string::npos) << staged.out;

  repo.git({"add", "app.py"});
  auto clean = zelk({"ci", "status"});
  EXPECT_EQ(clean.status, 0) << clean.out;
  EXPECT_NE(clean.out.find("✓ No half-finished code"), std::string::npos) << clean.out;
}

// A pull-request run compares HEAD with its merge base on main and judges the files as they
// are in the work tree.
TEST_F(CliCiE2E, PullRequestRunJudgesTheBranchAgainstItsBase) {
  repo.write("lib.py", "def ok():\n    return 1\n");
  repo.git({"add", "lib.py"});
  repo.git({"commit", "-q", "-m", "on main"});
  repo.git({"checkout", "-q", "-b", "feature"});
  repo.write("feature.py", "def todo_later():\n    pass\n");
  repo.git({"add", "feature.py"});
  repo.git({"commit", "-q", "-m", "stubbed feature"});
  auto stubbed = zelk({"ci", "run", "--trigger", "pr"});
  EXPECT_EQ(stubbed.status, 1) << stubbed.out << stubbed.err;
  EXPECT_NE(stubbed.out.find("✗ No half-finished code"), std::string::npos) << stubbed.out;

  // On main itself there is no other base: nothing changed, nothing to judge.
  repo.git({"checkout", "-q", "main"});
  auto on_main = zelk({"ci", "run", "--trigger", "pr"});
  EXPECT_EQ(on_main.status, 0) << on_main.out;
}

// With the hooks installed, a real `git commit` of half-finished code is halted by the
// blocking gate of the default pipeline and leaves HEAD where it was; the same stub goes
// through once the step is advisory, and finished code commits.
TEST_F(CliCiE2E, TheCommitHookHaltsOnHalfFinishedCode) {
  set_user("Tester", "tester@example.com");
  zelk_test::write_text(repo.home() / ".zelk/credentials.json", R"({"use_local_embeddings": true})");
  Ran on = RepoTest::zelk({"enable", "--quiet"});
  ASSERT_EQ(on.status, 0) << on.err;
  const std::string start = zelk_test::chomp(repo.git({"rev-parse", "HEAD"}));
  auto commit = [&](const std::string& message) {
    return run("git", {"commit", "-qm", message}, {{"GIT_EDITOR", "true"}, {"GIT_INDEX_FILE", std::nullopt}});
  };

  repo.write("app.py", "def handler():\n    pass\n");
  repo.git({"add", "app.py"});
  Ran halted = commit("stub");
  EXPECT_NE(halted.status, 0) << halted.out << halted.err;
  const std::string said = halted.out + halted.err;
  EXPECT_NE(said.find("Semantic CI: 1 blocking check failed. Commit halted!"), std::string::npos) << said;
  EXPECT_NE(said.find("✗ No half-finished code"), std::string::npos) << said;
  EXPECT_EQ(zelk_test::chomp(repo.git({"rev-parse", "HEAD"})), start);
  // The halted commit's announcement, readied while the gates ran, was never
  // made: no event, and no key made for it.
  const stdfs::path awareness = repo.root() / ".zelk/awareness";
  EXPECT_FALSE(stdfs::exists(awareness / "events.jsonl"));
  EXPECT_FALSE(stdfs::exists(awareness / "identity.key"));

  // The same stub under a pipeline whose step only advises.
  repo.write(".zelk/pipelines/advice.toml",
             "name = \"advice\"\non = [\"pre-commit\"]\n[[step]]\nname = \"No half-finished code\"\n"
             "gate = \"no-stubs\"\nblocking = false\n");
  Ran advised = commit("stub, advised");
  EXPECT_EQ(advised.status, 0) << advised.out << advised.err;
  EXPECT_NE(zelk_test::chomp(repo.git({"rev-parse", "HEAD"})), start);

  // Finished code under the default pipeline again.
  stdfs::remove(repo.root() / ".zelk/pipelines/advice.toml");
  const std::string advised_head = zelk_test::chomp(repo.git({"rev-parse", "HEAD"}));
  repo.write("app.py", "def handler():\n    return 42\n");
  repo.git({"add", "app.py"});
  Ran finished = commit("finished");
  EXPECT_EQ(finished.status, 0) << finished.out << finished.err;
  EXPECT_NE(zelk_test::chomp(repo.git({"rev-parse", "HEAD"})), advised_head);
  // Whatever the halted commit left behind, the last commit's note is its own
  // record and the repository is sound.
  const std::string note = repo.git({"notes", "--ref=zelk", "show", "HEAD"});
  EXPECT_NE(note.find("\"identifier\": \"handler\""), std::string::npos) << note;
  EXPECT_NE(zelk_test::read_text(awareness / "events.jsonl").find("\"symbol\":\"handler\""), std::string::npos);
  repo.git({"fsck", "--strict", "--no-dangling"});
}

TEST_F(CliCiE2E, ListAndExport) {
  zelk_test::TempDir outside;
  auto bare = zelk({"ci", "list"}, outside.path());
  EXPECT_EQ(bare.status, 0);
  EXPECT_TRUE(bare.out.starts_with(
      "· No .zelk/pipelines/ — using the built-in default. Run zelk ci export to write a starter.\n\n"
      "  ▸ default  (pre-commit, pre-push, pr)\n    • No leaked secrets  gate no-secrets [blocking]\n"))
      << bare.out;
  auto listed = zelk({"ci", "list", "--json"}, outside.path());
  auto doc = zelk::json::parse(listed.out);
  ASSERT_TRUE(doc) << listed.out;
  EXPECT_EQ((*doc)[0]["name"], "default");

  repo.write("ci/old.yml", "stale\n");
  auto exported = zelk({"ci", "export", "--out", "ci/deeper/zelk.yml"});
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out,
            "✓ Wrote ci/deeper/zelk.yml — runs the same checks in the cloud on every PR.\n"
            "  ↳ Commit it, push, and GitHub will run your Semantic CI.\n");
  auto over = zelk({"ci", "export", "--out", "ci/old.yml"});
  EXPECT_EQ(over.status, 0);
  for (const auto* file : {"ci/deeper/zelk.yml", "ci/old.yml"}) {
    auto yaml = zelk_test::run("python3", {"-c",
                                           "import sys, yaml; d = yaml.safe_load(open(sys.argv[1])); "
                                           "print(d['name']); print(sorted(d['jobs']))",
                                           (repo.root() / file).string()});
    EXPECT_EQ(yaml.exit_code, 0) << yaml.err;
    EXPECT_TRUE(yaml.out.starts_with("Zelk Semantic CI\n")) << yaml.out;
  }
}

}  // namespace
