/*
 * Launches workspaces against a real temporary git repository while a recording callback stands in
 * for the opening of agent sessions. The fixture makes one commit, tags it and points the
 * context's home at the repository's own home, so worktrees land below it. Tests compare two
 * results of a launch: the returned Json with its worktree, sessions and errors, and the requests
 * that the callback kept in opened.
 */
#include "cmd_workspace_launch/cmd_workspace_launch.hpp"

#include <gtest/gtest.h>

#include "zelk_test/support.hpp"

namespace zelk_shell::cmd_workspace_launch {
namespace {

namespace stdfs = std::filesystem;
namespace worktree = zelk_shell_lib::worktree;
using zelk::Json;

class Launch : public ::testing::Test {
 protected:
  Launch() {
    context.home = repo.home();
    repo.write("a.txt", "a\n");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "one"});
    repo.git({"tag", "v1"});
  }
  // The request is recorded before the failure is decided, so opened counts failed agents too:
  // three specs with one "broken" give three requests but two sessions. The lambda captures this,
  // so it must not outlive the fixture.
  OpenAgent opener() {
    return [this](const OpenRequest& r) -> zelk::Result<Json> {
      opened.push_back(r);
      if (r.agent_id == "broken") return zelk::fail("no such agent");
      return Json{{"id", "s-" + r.agent_id}, {"agent_id", r.agent_id}, {"repo_root", r.repo_root}, {"resumed", false}};
    };
  }
  zelk_test::GitRepo repo;
  zelk::repo::Context context;
  std::vector<OpenRequest> opened;
};

TEST_F(Launch, AWorktreeThenEachAgentInOrder) {
  // A spec may be an object or a positional array. An array may stop early, null leaves a field
  // unset, and the fourth position is the effort.
  auto specs = read_specs(Json::array({{{"agent_id", "claude"}, {"model", "m"}}, Json::array({"broken"}), Json::array({"codex", nullptr, nullptr, "high"})}));
  ASSERT_TRUE(specs) << specs.error().message;
  auto m = workspace_launch(context, repo.root().string(), "feature/x", "v1", *specs, 120, 32, opener());
  ASSERT_TRUE(m) << m.error().message;
  const Json& w = (*m)["worktree"];
  EXPECT_EQ(w["branch"], "feature/x");
  EXPECT_EQ(w["start_point"], "refs/tags/v1");
  EXPECT_EQ(w["project_id"], worktree::project_id_for(repo.root().string()));
  // The slash in the branch name becomes a dash in the folder name, so feature/x stays one
  // directory level deep.
  EXPECT_EQ(w["path"], (repo.home() / ".zelk" / "worktrees" / w["project_id"].get<std::string>() / "feature-x").string());
  EXPECT_TRUE(stdfs::exists(stdfs::path(w["path"].get<std::string>()) / "a.txt"));
  // The start point is also kept in the repository's git config, under the real branch name with
  // its slash.
  EXPECT_EQ(zelk_test::chomp(zelk_test::git(w["path"].get<std::string>(), {"config", "branch.feature/x.base"}).out), "refs/tags/v1");
  ASSERT_EQ((*m)["sessions"].size(), 2u);
  EXPECT_EQ((*m)["sessions"][0]["agent_id"], "claude");
  EXPECT_EQ((*m)["sessions"][1]["agent_id"], "codex");
  EXPECT_EQ((*m)["errors"], Json::array({"broken: no such agent"}));
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0].model, "m");
  EXPECT_EQ(opened[2].effort, "high");
  EXPECT_EQ(opened[0].repo_root, w["path"]);

  // The same place again exists already; nothing is opened.
  opened.clear();
  // A different start point does not help, because the path follows from the project and the
  // branch alone.
  auto again = workspace_launch(context, repo.root().string(), "feature/x", "HEAD", *specs, 120, 32, opener());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message.rfind("worktree path already exists: ", 0), 0u) << again.error().message;
  EXPECT_TRUE(opened.empty());
}

TEST_F(Launch, UnresolvableStartsAndPlainFolders) {
  auto bad = workspace_launch(context, repo.root().string(), "b", "no-such-ref", {}, 120, 32, opener());
  EXPECT_EQ(bad.error().message, "could not resolve start-point 'no-such-ref' (not a local branch, tag, or remote-tracking ref)");
  // The start point is resolved before any folder is made, so a failed launch leaves nothing
  // behind.
  EXPECT_FALSE(stdfs::exists(repo.home() / ".zelk" / "worktrees"));

  zelk_test::TempDir plain;
  // Outside a git repository the branch and start point are ignored and come back empty, and the
  // folder itself serves as the worktree path.
  auto m = workspace_launch(context, plain.path().string(), "ignored", "ignored", {{"claude", {}, {}, {}}}, 80, 24, opener());
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ((*m)["worktree"], (Json{{"project_id", worktree::project_id_for(plain.path().string())}, {"branch", ""},
                                    {"path", plain.path().string()}, {"start_point", ""}}));
  EXPECT_EQ(opened.back().cols, 80);

  // Five positions are one too many, and an object without agent_id is refused.
  EXPECT_FALSE(read_specs(Json::array({Json::array({"a", nullptr, nullptr, nullptr, "x"})})));
  EXPECT_FALSE(read_specs(Json::array({{{"model", "m"}}})));
  // HEAD is matched after trimming and without regard to case, while a branch name is widened to
  // its full ref.
  EXPECT_EQ(worktree::resolve_start_point(repo.root(), " head ")->as_start_point(), "HEAD");
  EXPECT_EQ(worktree::resolve_start_point(repo.root(), "main")->as_start_point(), "refs/heads/main");
}

}  // namespace
}  // namespace zelk_shell::cmd_workspace_launch
