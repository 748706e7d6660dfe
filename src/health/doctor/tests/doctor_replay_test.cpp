// The doctor and replay worktrees left behind, over real git worktrees: the
// JSON report lists them and removes nothing; the interactive run lists the
// first five, removes them all and counts no issue for them.

#include <gtest/gtest.h>

#include <sstream>

#include "health/doctor/doctor.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace zelk;

// Runs the doctor with store_services over worktrees that git really creates, once through the
// JSON report and once through the interactive run. Each test takes git's own listing before it
// compares the doctor's output with it, which matters because the interactive run deletes what it
// lists. The fixture's separate feature/x worktree has to survive that run.
class DoctorReplay : public ::testing::Test {
 protected:
  DoctorReplay() {
    repo.write("README.md", "hello\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-qm", "base"});
    probe.context = repo::Context::at(repo.root());
    probe.context.env["HOME"] = repo.home().string();
    probe.context.env["PATH"] = "/usr/bin:/bin";
    probe.running_version = "1.0.0";
    // A worktree of the user's own, on another branch: never a leftover.
    repo.git({"worktree", "add", "-q", (repo.outside() / "feature").string(), "-b", "feature/x"});
  }
  void add_replays(int n) const {
    for (int i = 0; i < n; ++i) {
      const std::string name = "agent" + std::to_string(i);
      repo.git({"worktree", "add", "-q", (repo.outside() / ("zelk-replay-" + name)).string(), "-b", "zelk-replay/" + name});
    }
  }
  // The replay worktrees as git lists them: (branch, path), in its order.
  std::vector<doctor::ReplayOrphan> listed() const {
    // In the porcelain format a worktree line comes before its branch line, so path holds the
    // right directory when a replay branch turns up. Cutting 9 and 18 characters drops "worktree "
    // and "branch refs/heads/", leaving for example zelk-replay/agent0.
    std::vector<doctor::ReplayOrphan> out;
    std::string path;
    std::istringstream in(repo.git({"worktree", "list", "--porcelain"}));
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("worktree ")) path = line.substr(9);
      if (line.starts_with("branch refs/heads/zelk-replay/")) out.push_back({line.substr(18), path});
    }
    return out;
  }
  doctor::Services services() const { return doctor::store_services(probe.context, 1); }
  std::string interactive() const {
    std::ostringstream out;
    // services() fills in no confirm callback, so whatever this run repairs it repairs without
    // asking.
    EXPECT_TRUE(doctor::run_interactive(probe, services(), false, out));
    return out.str();
  }
  static std::string summary(const std::string& text) {
    // Gives only the closing line, so two runs can be compared by their issue count alone. Without
    // that line the result is empty, which the caller has to rule out separately.
    const auto at = text.find("Doctor complete.");
    return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
  }

  zelk_test::GitRepo repo;
  doctor::Probe probe;
};

TEST_F(DoctorReplay, JsonReportListsThemAndRemovesNothing) {
  const auto before = doctor::collect_report(probe, services());
  EXPECT_EQ(doctor::to_json(before)["replay_orphans"], Json::array());
  add_replays(2);
  const auto want = listed();
  ASSERT_EQ(want.size(), 2u);

  const auto report = doctor::collect_report(probe, services());
  Json expected = Json::array();
  for (const auto& o : want) expected.push_back(Json{{"branch", o.branch}, {"path", o.path}});
  EXPECT_EQ(doctor::to_json(report)["replay_orphans"], expected);
  // Two leftovers change neither the issue count nor, as the second listing shows, the worktrees
  // themselves.
  EXPECT_EQ(report.issues_found, before.issues_found);
  EXPECT_EQ(listed().size(), 2u);
  for (const auto& o : want) EXPECT_TRUE(stdfs::exists(stdfs::path(o.path) / "README.md")) << o.path;
}

TEST_F(DoctorReplay, SevenAreListedFiveTimesAllPrunedAndNotCounted) {
  // The run with no leftovers comes first, as its closing line is the yardstick for the later
  // comparison.
  const std::string clean = interactive();
  EXPECT_NE(clean.find("\n  ▸ Replay worktrees\n  ✓ No orphaned replay worktrees.\n\n"), std::string::npos) << clean;
  add_replays(7);
  const auto seven = listed();
  ASSERT_EQ(seven.size(), 7u);

  const std::string text = interactive();
  std::string want = "\n  ▸ Replay worktrees\n  ⚠ 7 orphaned replay worktree(s) left by an interrupted run:\n";
  // Five of the seven are printed, with no line for the other two, while the cleaned count still
  // says 7.
  for (std::size_t i = 0; i < 5; ++i) want += "    · " + seven[i].branch + " (" + seven[i].path + ")\n";
  want += "    ↳ cleaned 7 worktree(s).\n\n";
  EXPECT_NE(text.find(want), std::string::npos) << text;
  EXPECT_EQ(text.find(seven[5].branch), std::string::npos) << text;
  EXPECT_EQ(summary(text), summary(clean));
  ASSERT_FALSE(summary(text).empty()) << text;

  EXPECT_TRUE(listed().empty());
  for (const auto& o : seven) EXPECT_FALSE(stdfs::exists(o.path)) << o.path;
  // Removing a worktree alone would leave its branch behind, so the branch list is read too.
  const std::string branches = repo.git({"branch", "--format=%(refname:short)"});
  EXPECT_EQ(branches.find("zelk-replay/"), std::string::npos) << branches;
  EXPECT_NE(branches.find("feature/x"), std::string::npos) << branches;
  EXPECT_TRUE(stdfs::exists(repo.outside() / "feature" / "README.md"));

  // Coloured: the mark and the dimmed branch.
  add_replays(1);
  std::ostringstream coloured;
  ASSERT_TRUE(doctor::run_interactive(probe, services(), true, coloured));
  EXPECT_NE(coloured.str().find("    \x1b[2m·\x1b[0m \x1b[2mzelk-replay/agent0\x1b[0m ("), std::string::npos)
      << coloured.str();
}

}  // namespace
