// zelk worktrees whoami, say and inbox between two real checkouts of one
// repository.

#include <gtest/gtest.h>

#include "zelk/json.hpp"
#include "zelk_repo_test.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk::Json;
using zelk_e2e::Ran;

class WorktreesE2E : public zelk_e2e::RepoTest {
 protected:
  void SetUp() override {
    repo.write("a.txt", "a\n");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "start"});
    linked = repo.outside() / "auckland";
    repo.git({"worktree", "add", "-q", "-b", "feat", linked.string()});
  }
  Json json_of(const std::vector<std::string>& args, const std::optional<stdfs::path>& cwd = std::nullopt) const {
    Ran r = zelk(args, {}, cwd);
    EXPECT_EQ(r.status, 0) << r.err;
    auto j = zelk::json::parse(r.out);
    EXPECT_TRUE(j) << r.out;
    return j ? *j : Json();
  }
  stdfs::path linked;
};

TEST_F(WorktreesE2E, WhoamiNamesTheCheckoutAndItsPlanes) {
  const Json main = json_of({"worktrees", "whoami", "--json"});
  EXPECT_TRUE(main["worktree"].is_null());
  EXPECT_EQ(main["token"], "main");
  EXPECT_EQ(main["is_main"], true);
  EXPECT_EQ(main["checkout"], main["repo_root"]);
  const Json there = json_of({"worktrees", "whoami", "--json"}, linked);
  EXPECT_EQ(there["worktree"], "auckland");
  EXPECT_EQ(there["branch"], "feat");
  EXPECT_EQ(there["shared_plane"], main["shared_plane"]);
  EXPECT_EQ(there["private_plane"], (stdfs::path(main["shared_plane"].get<std::string>()) / "worktrees/auckland").string());
  // `whoami` reads only its own --json.
  Ran human = zelk({"worktrees", "--json", "whoami"});
  EXPECT_NE(human.out.find("you are in  main"), std::string::npos) << human.out;
}

TEST_F(WorktreesE2E, ACheckoutReadsWhatWasSaidToItOnceAsNew) {
  const Json said = json_of({"worktrees", "say", "rebase onto main", "--to", "Auckland", "--json"});
  EXPECT_EQ(said["to"], "Auckland");
  EXPECT_EQ(said["recipients"], 0);
  EXPECT_EQ(said["sent"]["from_session"], "cli:main");
  EXPECT_EQ(said["sent"]["from_agent"], "cli");
  EXPECT_EQ(zelk({"worktrees", "say", "hello", "--to", "codex@"}).out,
            "  sent  → every codex, but no agent is currently claiming work there\n");

  // Read from the linked checkout: new the first time, read the second, and
  // the message for the agent codex stays out of a reader that is no agent.
  const Json first = json_of({"worktrees", "inbox", "--json"}, linked);
  ASSERT_EQ(first.size(), 1u) << first;
  EXPECT_EQ(first[0]["message"]["content"], "rebase onto main");
  EXPECT_EQ(first[0]["unread"], true);
  const Json second = json_of({"worktrees", "inbox", "--json"}, linked);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0]["unread"], false);
  EXPECT_EQ(json_of({"worktrees", "inbox", "--json", "--agent", "codex", "--limit", "0"}, linked).size(), 2u);
  EXPECT_EQ(json_of({"worktrees", "inbox", "--json", "--limit", "1"}).size(), 1u);  // the sender sees its own

  // An assignment with no one to give it to is refused with status 1; a
  // checkout with nothing assigned says so.
  Ran nobody = zelk({"worktrees", "assign", "42"});
  EXPECT_EQ(nobody.status, 1);
  EXPECT_EQ(nobody.err,
            "  ✗  nothing to assign to — name an agent (`--to codex`), a checkout (`--in auckland`), or both\n");
  EXPECT_EQ(zelk({"worktrees", "mine"}, {}, linked).out, "\n  nothing assigned to auckland\n\n");

  // Outside a repository: the error line and status 1.
  zelk_test::TempDir outside;
  Ran none = zelk({"worktrees", "inbox", "--json"}, {}, outside.path());
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "  ✗  not inside a git repository — worktrees are a repo-level view\n");
}

}  // namespace

namespace {

TEST_F(WorktreesE2E, ListPrintsTheBoardOfCheckouts) {
  repo.write("a.txt", "changed\n");  // a dirty main checkout
  Ran board = zelk({"worktrees"});
  ASSERT_EQ(board.status, 0) << board.err;
  EXPECT_NE(board.out.find("  2 checkouts  ·  0 agents live  ·  trunk "), std::string::npos) << board.out;
  EXPECT_NE(board.out.find("  ▸ main  "), std::string::npos) << board.out;
  EXPECT_NE(board.out.find("  ▸ main  main\n      "), std::string::npos) << board.out;
  EXPECT_NE(board.out.find(" uncommitted\n      no agent working here\n"), std::string::npos) << board.out;
  EXPECT_NE(board.out.find("  +1 unattended checkout  nobody working there — `zelk worktrees list --all` lists them\n"),
            std::string::npos)
      << board.out;
  // Flags before or after `list`; from the linked checkout it leads.
  Ran all = zelk({"worktrees", "--all", "list"}, {}, linked);
  EXPECT_NE(all.out.find("  ▸ auckland  feat\n"), std::string::npos) << all.out;
  EXPECT_EQ(all.out.find("unattended"), std::string::npos) << all.out;
  EXPECT_EQ(zelk({"worktrees", "list", "--all"}, {}, linked).out, all.out);
  const Json j = json_of({"worktrees", "list", "--json", "--no-git-status"});
  ASSERT_EQ(j["worktrees"].size(), 2u) << j;
  EXPECT_EQ(j["worktrees"][0]["token"], "main");
  EXPECT_EQ(j["worktrees"][0]["is_here"], true);
  // Outside a repository: the line, nothing on standard output, status 1.
  Ran outside = zelk({"worktrees", "list", "--json"}, {}, repo.outside());
  EXPECT_EQ(outside.status, 1);
  EXPECT_EQ(outside.out, "");
  EXPECT_EQ(outside.err, "  ✗  not inside a git repository — worktrees are a repo-level view\n");
}

}  // namespace
