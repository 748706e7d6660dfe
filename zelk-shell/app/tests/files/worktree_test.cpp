/*
 * Runs the worktree code against real git repositories in temporary folders: naming, path
 * resolution and start points first, then creating, listing, rebasing and removing. Each test gets
 * its own repository and its own home folder, so settings written by one do not reach another. A
 * start point is resolved first and then handed to the call that creates the worktree. Results are
 * often checked twice, once in the returned value and once by asking git or the file system. Git
 * must be runnable, and python3 too for the check of the project ids.
 */
#include "worktree/worktree.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "cmd_files/git_worktree.hpp"
#include "zelk/crypto.hpp"
#include "zelk/text.hpp"
#include "zelk_test/support.hpp"

namespace zelk_shell_lib::worktree {
namespace {

namespace stdfs = std::filesystem;
using zelk::Json;

// The tag v1 and the branch topic sit on the same commit as HEAD, so tests tell the three kinds of
// start point apart by the ref returned, not by the commit.
class Worktrees : public ::testing::Test {
 protected:
  Worktrees() {
    repo.write("a.txt", "a\n");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "base"});
    repo.git({"tag", "v1"});
    repo.git({"branch", "topic"});
    // No credentials.json is written here, so lookups use the default place under home until a
    // test adds that file.
    stdfs::create_directories(home.path() / ".zelk");
  }
  std::string root() const { return repo.root().string(); }
  // Optional because the code under test also takes a missing home, which it answers with "HOME
  // not set".
  std::optional<std::string> h() const { return home.path().string(); }
  zelk_test::GitRepo repo;
  zelk_test::TempDir home;
};

TEST(DerududNames, ProjectIdsAndBranchFolders) {
  // The id is the SipHash-1-3 of the root's bytes and 0xFF, as Python's
  // zero-seeded hash of the same bytes gives it.
  zelk::proc::Command cmd;
  cmd.program = "python3";
  // Python's hash is signed. The mask gives the same 64 bits as an unsigned number; without it a
  // negative hash would print with a minus sign.
  cmd.args = {"-c", "print('p-%x' % (hash(b'/home/me/repo\\xff') & 0xffffffffffffffff))"};
  // Python salts the hash of bytes anew in each process unless the seed is fixed, so without this
  // the ids could not be compared.
  cmd.env = {{"PYTHONHASHSEED", "0"}};
  auto out = zelk::proc::run(cmd);
  ASSERT_TRUE(out && out->success());
  EXPECT_EQ(project_id_for("/home/me/repo") + "\n", out->out);
  EXPECT_EQ(project_id_for("/tmp/repo"), "p-69920eb1020b2d77");
  // The root is hashed as written: one trailing slash gives another id for the same folder.
  EXPECT_EQ(project_id_for("/tmp/repo/"), "p-a77812774e5aabbf");
  EXPECT_EQ(sanitise_branch_for_path("feature/login ui"), "feature-login-ui");
  // Here the two bytes of the accented letter give one dash, the blank gives the next and the
  // exclamation mark the last.
  EXPECT_EQ(sanitise_branch_for_path("feat/caf\xc3\xa9 x!"), "feat-caf--x-");  // one "-" per character
  EXPECT_EQ(sanitise_branch_for_path("a.b_c-d"), "a.b_c-d");
}

TEST_F(Worktrees, PathsStayUnderTheRoot) {
  // Outer blanks are cut before the slash is replaced; in the other order they would end up as
  // dashes in the folder name.
  auto p = safe_resolve_derudud_path(root(), " feature/x ", h());
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->path, home.path() / ".zelk" / "worktrees" / project_id_for(root()) / "feature-x");
  // A blank name counts as missing. The other two hold only dots, slashes and dashes, which leaves
  // nothing to name a folder with, and "../.." must not climb out of the root.
  const std::pair<const char*, const char*> bad[] = {{"  ", "branch name required"},
                                                      {"../..", "branch name has no usable characters"},
                                                      {"--", "branch name has no usable characters"}};
  for (auto [b, msg] : bad) EXPECT_EQ(safe_resolve_derudud_path(root(), b, h()).error().message, msg) << b;
  EXPECT_EQ(safe_resolve_derudud_path(root(), "x", std::nullopt).error().message, "HOME not set");
  zelk_test::write_text(home.path() / ".zelk/credentials.json", R"({"worktree_base_path": "  /srv/trees  "})");
  // The layout is base, project id, branch folder, so two steps up from the result lead back to
  // the configured base, here with its blanks cut.
  EXPECT_EQ(safe_resolve_derudud_path(root(), "x", h())->path.parent_path().parent_path(), "/srv/trees");
  zelk_test::write_text(home.path() / ".zelk/credentials.json", R"({"worktree_base_path": "/data/wt/"})");
  auto trailing = safe_resolve_derudud_path(root(), "x", h());
  ASSERT_TRUE(trailing) << trailing.error().message;
  // The slash at the end of the setting must not be doubled: the project folder follows it
  // directly.
  EXPECT_TRUE(trailing->path.string().starts_with("/data/wt/p-"));
  EXPECT_EQ(safe_resolve_derudud_path(root(), "...", h()).error().message, "branch name has no usable characters");
  zelk_test::write_text(home.path() / ".zelk/credentials.json", R"({"worktree_base_path": "relative"})");
  // A relative base is ignored, not resolved against the current folder, and the default under
  // home is used.
  EXPECT_EQ(*derudud_root(h()), home.path() / ".zelk/worktrees");
}

TEST_F(Worktrees, StartPointsResolveInOrder) {
  EXPECT_EQ(resolve_start_point(root(), " head ")->to_json().dump(), R"({"kind":"head"})");
  // The full ref name is given, which git cannot mistake for a tag of the same short name.
  EXPECT_EQ(resolve_start_point(root(), "topic")->as_start_point(), "refs/heads/topic");
  EXPECT_EQ(resolve_start_point(root(), "v1")->to_json().dump(), R"({"kind":"tag","name":"v1"})");
  for (const char* bad : {"--exec=touch x", "nope", "HEAD~1"}) {
    auto r = resolve_start_point(root(), bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().message.starts_with("could not resolve start-point")) << r.error().message;
  }
  // A file x would mean that the text after --exec had been run as a command.
  EXPECT_FALSE(stdfs::exists(repo.root() / "x"));
  // These only resemble a pull request ref. They must end in the general error, because the fetch
  // error would show that the text had been passed on as something to fetch.
  for (const char* not_pr : {"pull/42/head:-x", "pull/42/head:a..b", "refs/heads/main"})
    EXPECT_TRUE(resolve_start_point(root(), not_pr).error().message.starts_with("could not resolve start-point")) << not_pr;
  // The well-formed name does reach the fetch, which fails in this repository. The message shows
  // that 12 was read as the number.
  auto pr = resolve_start_point(root(), "pull/12/head");
  ASSERT_FALSE(pr);
  EXPECT_TRUE(pr.error().message.starts_with("couldn't fetch pull request #12 from origin: ")) << pr.error().message;
}

TEST_F(Worktrees, CreateListAndRemoveAgreeWithGit) {
  auto start = resolve_start_point(root(), "v1");
  ASSERT_TRUE(start);
  auto made = create_derudud_worktree(root(), "feat/one", *start, h());
  ASSERT_TRUE(made) << made.error().message;
  const std::string path = (*made)["path"];
  EXPECT_EQ((*made)["start_point"], "refs/tags/v1");
  // The start point is kept in git's config under the branch name, so it can be read back from
  // inside the worktree.
  EXPECT_EQ(zelk_test::chomp(zelk_test::git(path, {"config", "branch.feat/one.base"}).out), "refs/tags/v1");
  EXPECT_EQ(zelk_test::chomp(zelk_test::git(path, {"config", "push.autoSetupRemote"}).out), "true");
  // The first call left the folder in place, so the same branch again stops at the path.
  EXPECT_EQ(create_derudud_worktree(root(), "feat/one", *start, h()).error().message, "worktree path already exists: " + path);
  auto list = cmd_files::git_worktree_list(root());
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]["is_main"], true);
  EXPECT_EQ((*list)[1]["path"], path);
  EXPECT_EQ((*list)[1]["branch"], "feat/one");
  EXPECT_TRUE((*list)[1]["created_at"].is_number_integer());
  EXPECT_TRUE((*list)[0]["head_committed_at"].is_number_integer());
  const std::string porcelain = repo.git({"worktree", "list", "--porcelain"});
  EXPECT_NE(porcelain.find("worktree " + path), std::string::npos);
  // The main tree and unrelated folders are refused.
  EXPECT_TRUE(remove_derudud_worktree(root(), root()).error().message.starts_with("refusing to remove "));
  // This folder is a parent of the new worktree, so removing it would take the worktree and the
  // settings along.
  EXPECT_TRUE(remove_derudud_worktree(root(), home.path().string()).error().message.starts_with("refusing to remove "));
  ASSERT_TRUE(remove_derudud_worktree(root(), path));
  EXPECT_FALSE(stdfs::exists(path));
  EXPECT_EQ(repo.git({"worktree", "list", "--porcelain"}).find(path), std::string::npos);
  EXPECT_TRUE(remove_derudud_worktree(root(), path));  // nothing there: pruned
  // After the create and both removals the repository's objects must still be sound.
  EXPECT_EQ(zelk_test::run("git", {"fsck", "--strict"}, repo.root()).exit_code, 0);
}

TEST_F(Worktrees, LinkedWorktreesAddRebaseAndRemoveWithPageValuesAsData) {
  const std::string wt = (repo.outside() / "linked").string();
  ASSERT_TRUE(cmd_files::git_worktree_add(root(), wt, std::string("side")));
  EXPECT_FALSE(cmd_files::git_worktree_add(root(), (repo.outside() / "w2").string(), std::string("--orphan")));
  // An option-shaped path is a path to git (which then refuses the branch
  // name it would derive from it): no detached worktree appears.
  EXPECT_FALSE(cmd_files::git_worktree_add(root(), "--detach", std::nullopt));
  EXPECT_EQ(repo.git({"worktree", "list", "--porcelain"}).find("detached"), std::string::npos);
  // A conflicting rebase stops and says which files.
  zelk_test::write_text(stdfs::path(wt) / "a.txt", "side\n");
  zelk_test::git(wt, {"commit", "-qam", "side"});
  // Both branches have now replaced the only line of a.txt, one with "side" and one with "main",
  // so a rebase of one onto the other has to conflict.
  repo.write("a.txt", "main\n");
  repo.git({"commit", "-qam", "main"});
  auto exec = cmd_files::git_worktree_rebase(wt, "--exec=touch pwned");
  // The call succeeds even though git fails: git's exit code is part of the value. The error side
  // is for cases such as a missing folder, tested below.
  ASSERT_TRUE(exec);
  EXPECT_NE((*exec)["exit"], 0);
  EXPECT_FALSE(stdfs::exists(stdfs::path(wt) / "pwned"));
  auto r = cmd_files::git_worktree_rebase(wt, "main");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_NE((*r)["exit"], 0);
  EXPECT_EQ((*r)["conflicted_files"], Json::array({"a.txt"}));
  EXPECT_NE((*r)["diagnostic"].get<std::string>().find("CONFLICT"), std::string::npos);
  EXPECT_EQ(cmd_files::git_worktree_rebase((repo.outside() / "none").string(), "main").error().message,
            "worktree path is not a directory: " + (repo.outside() / "none").string());
  EXPECT_FALSE(cmd_files::git_worktree_remove(root(), wt, false));  // in the middle of a rebase
  // Ends the rebase that made the removal above fail, so the next one meets a worktree in its
  // normal state.
  zelk_test::git(wt, {"rebase", "--abort"});
  ASSERT_TRUE(cmd_files::git_worktree_remove(root(), wt, true));
  EXPECT_EQ(repo.git({"worktree", "list", "--porcelain"}).find(wt), std::string::npos);
}

}  // namespace
}  // namespace zelk_shell_lib::worktree
