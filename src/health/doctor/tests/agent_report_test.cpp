// The agent tool's report of the doctor: its rows in order, what counts as an
// issue, and the repairs it makes on the way.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "health/doctor/doctor.hpp"
#include "zelk_hooks/hook_installer.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace zelk;

// Checks the agent's text report against a throwaway git repository with fake services. The
// fixture's callbacks read its own fields through this, so a test changes snapshots or signing
// between calls and asks for the report again; for the same reason a Checkout must stay where it
// was built. The hook and the shadow branch are real git state, added on request. A checkout
// without hooks already counts one issue, so the tests that expect a total of 0 install them
// first.
struct Checkout {
  zelk_test::GitRepo repo;
  doctor::Probe probe;
  doctor::Services services;
  std::size_t snapshots = 0;
  int prunes = 0;
  Json signing = Json{{"status", "ok"}, {"key_id", "k-1"}};
  Checkout() {
    probe.context.cwd = repo.root();
    probe.context.env["HOME"] = repo.home().string();
    probe.context.home = repo.home();
    repo.write("here.txt", "x");
    // Each entry names here.txt, which the constructor has just written, so no number of snapshots
    // adds an orphan finding.
    services.snapshots = [this] { return std::vector<doctor::SnapshotEntry>(snapshots, {"here.txt", 1}); };
    services.prune_snapshots = [this] { ++prunes; };
    services.signing_health = [this] { return signing; };
  }
  void hook() {
    ASSERT_TRUE(zelk_hooks::HookInstaller::append_hook_safely(repo.root() / ".git/hooks/pre-commit",
                                                              zelk_hooks::intent_gate_block("zelk"), "verify-intent"));
  }
  // Staging the files gives write-tree a tree, commit-tree wraps it in a parentless commit and
  // update-ref points the branch at it, so HEAD never moves. The last step unstages the files but
  // leaves them on disk. shadow(12) makes ab/c0 to ab/c11, reported as 12 checkpoints.
  void shadow(int checkpoints) {
    for (int i = 0; i < checkpoints; ++i) repo.write("ab/c" + std::to_string(i) + "/checkpoint.json", "{}");
    repo.git({"add", "ab"});
    const std::string tree = repo.git({"write-tree"});
    repo.git({"update-ref", "refs/heads/zelk/checkpoints", repo.git({"commit-tree", tree, "-m", "zelk: checkpoint"})});
    repo.git({"rm", "-rq", "--cached", "ab"});
  }
  std::string report() { return doctor::agent_report(probe, services); }
};

TEST(DoctorAgentReport, ACleanCheckout) {
  Checkout c;
  c.hook();
  c.shadow(12);
  EXPECT_EQ(c.report(),
            "Zelk Doctor Report:\n\n✓ No stuck sessions\n✓ No orphaned snapshots\nℹ 0 total snapshots\n"
            "✓ Git hooks installed\n✓ Shadow branch healthy (12 checkpoints)\n✓ Signing key healthy (k-1)\n"
            "ℹ Skill ledger: none yet — routing falls back to the active brain\n\nTotal issues: 0");
}

TEST(DoctorAgentReport, SigningKeyRows) {
  const std::pair<Json, std::string> cases[] = {
      {Json{{"status", "ok"}}, "✓ Signing key healthy ()"},
      {Json{{"status", "missing"}}, "ℹ No signing key on disk yet — first sign-bearing op will mint one"},
      {Json{{"status", "unreadable"}}, "⚠ Signing key unreadable — ?; rotate via `zelk keys sigstore-rotate`"},
      {Json{{"status", "unreadable"}, {"error", "bad pem"}},
       "⚠ Signing key unreadable — bad pem; rotate via `zelk keys sigstore-rotate`"},
      {Json{{"status", "no_path"}, {"error", "no home"}},
       "⚠ Signing key path unresolved — no home; set $HOME or use --key-path"},
      {Json{{"status", "OK"}}, "⚠ Signing key: unexpected status 'OK'"},
      {Json{{"status", 3}}, "⚠ Signing key: unexpected status ''"},
      {Json::object(), "⚠ Signing key: unexpected status ''"},
  };
  Checkout c;
  c.hook();
  for (const auto& [signing, line] : cases) {
    c.signing = signing;
    const std::string r = c.report();
    EXPECT_NE(r.find("\n" + line + "\n"), std::string::npos) << r;
    // Only the rows marked ⚠ add an issue: a missing key is informational and keeps the total at
    // 0, while status 3, not being a string, prints as an empty status and counts 1.
    EXPECT_TRUE(r.ends_with(line.starts_with("⚠") ? "Total issues: 1" : "Total issues: 0")) << r;
  }
}

TEST(DoctorAgentReport, SkillLedgerRows) {
  auto outcomes = [](const char* cat, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
      s += std::string(s.empty() ? "" : ",") + "{\"taxonomy\":{\"coarse_category\":\"" + cat +
           "\",\"fine_language\":\"rs\",\"fine_layer\":\"core\"}}";
    return s;
  };
  std::string cells;
  // Cells 0 to 3 get 3 outcomes each and cells 4 to 8 get 10, so 4 of 9 fall below 10 samples and
  // the other 5 sit exactly on the threshold, which is enough.
  for (int i = 0; i < 9; ++i) cells += std::string(cells.empty() ? "" : ",") + outcomes(std::to_string(i).c_str(), i < 4 ? 3 : 10);
  const std::pair<std::string, std::string> cases[] = {
      {"{\"outcomes\":[" + cells + "],\"dirty\":[1,2,3,4,5]}",
       "⚠ Skill ledger: 5 row(s) pending cloud flush — sign in to cloud to drain\n"
       "ℹ 4 of 9 routing cell(s) below 10 samples (won't auto-route yet)\n"},
      {"{\"outcomes\":[" + outcomes("a", 10) + "],\"dirty\":[]}",
       "✓ Skill ledger flushed (10 recorded)\n✓ All 1 routing cell(s) have ≥10 samples — auto-routing active\n"},
      {R"({"dirty":[]})", "✓ Skill ledger flushed (0 recorded)\n"},
      {"{", "ℹ Skill ledger: none yet — routing falls back to the active brain\n"},
  };
  Checkout c;
  c.hook();
  for (const auto& [ledger, lines] : cases) {
    zelk_test::write_file(c.repo.home() / ".zelk/agent_skills.json", ledger);
    const std::string r = c.report();
    // Matching from the signing row to the end proves that nothing stands between. Even 5 pending
    // rows leave the total at 0, and the broken ledger reads like an absent one.
    EXPECT_TRUE(r.ends_with("(k-1)\n" + lines + "\nTotal issues: 0")) << r;
  }
}

TEST(DoctorAgentReport, PrunesAboveFourHundredSnapshots) {
  Checkout c;
  c.hook();
  c.snapshots = 400;
  EXPECT_EQ(c.report().find("Pruned"), std::string::npos);
  EXPECT_EQ(c.prunes, 0);
  c.snapshots = 401;
  // The row gives the count from before the prune. The limit is exclusive: 400 left the counter at
  // 0 and 401 raises it once.
  EXPECT_NE(c.report().find("ℹ 401 total snapshots\n  → Pruned excess snapshots\n"), std::string::npos);
  EXPECT_EQ(c.prunes, 1);
}

TEST(DoctorAgentReport, OutsideARepositoryNoShadowLine) {
  zelk_test::TempDir outside;
  Checkout c;
  c.probe.context.cwd = outside.path();
  const std::string r = c.report();
  EXPECT_EQ(r.find("Shadow branch"), std::string::npos) << r;
  EXPECT_NE(r.find("⚠ Git hooks not installed — run `zelk init`\n✓ Signing key"), std::string::npos) << r;
  EXPECT_TRUE(r.ends_with("Total issues: 1")) << r;
}

}  // namespace
