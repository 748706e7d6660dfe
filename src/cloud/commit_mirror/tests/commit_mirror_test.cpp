// The commit mirror over real repositories made with the git program: its
// statistics agree with `git show --shortstat`, its times keep the commit's
// own offset, and a detached head has no branch.

#include <gtest/gtest.h>

#include <git2.h>

#include <regex>

#include "cloud/commit_mirror/commit_mirror.hpp"
#include "zelk/git.hpp"
#include "zelk_test/support.hpp"

namespace {

using namespace zelk;

// ASSERT macros need a function returning void, so a failed open is recorded with EXPECT and
// answered with an empty list. `opened` has to outlive the call, since read_commits only borrows
// the handle.
std::vector<commit_mirror::MirroredCommit> read(const zelk_test::GitRepo& repo, std::uint64_t limit) {
  auto opened = git::open(repo.root());
  EXPECT_TRUE(opened);
  if (!opened) return {};
  return commit_mirror::read_commits(opened->get(), limit);
}

// "N files changed, I insertions(+), D deletions(-)" as git prints it.
std::array<std::uint64_t, 3> shortstat(const zelk_test::GitRepo& repo, const std::string& sha) {
  // The empty format drops the header and message, so words in a commit message cannot match the
  // patterns below.
  const std::string text = repo.git({"show", "--shortstat", "--format=", sha});
  std::array<std::uint64_t, 3> n{0, 0, 0};
  const std::pair<int, std::regex> parts[] = {{0, std::regex(R"((\d+) files? changed)")},
                                              {1, std::regex(R"((\d+) insertions?)")},
                                              {2, std::regex(R"((\d+) deletions?)")}};
  for (const auto& [i, re] : parts) {
    std::smatch m;
    // Git leaves out a part whose count is zero; with no match the entry keeps its 0.
    if (std::regex_search(text, m, re)) n[static_cast<std::size_t>(i)] = std::stoull(m[1]);
  }
  return n;
}

TEST(CommitMirror, RowsAgreeWithGitAndKeepTheCommitsOffset) {
  zelk_test::GitRepo repo;
  repo.write("a.txt", "1\n2\n3\n");
  repo.write("b.txt", "1\n2\n3\n");
  repo.git({"add", "."});
  repo.git({"commit", "-qm", "two files"}, {.at = 1700000000, .input = std::nullopt});
  // Against the first commit, a.txt gains two lines and loses one, and removing b.txt deletes
  // three more: 2 files, 2 insertions, 4 deletions.
  repo.write("a.txt", "1\nchanged\n3\n4\n");
  repo.git({"rm", "-q", "b.txt"});
  repo.git({"add", "."});
  // An offset of +05:30 on the committer's time.
  auto made = zelk_test::run("env", {"GIT_COMMITTER_DATE=1700000100 +0530", "GIT_AUTHOR_DATE=1700000100 +0530", "git",
                                     "-C", repo.root().string(), "-c", "user.name=Test", "-c", "user.email=test@example.com", "commit", "-qm", "  edit a\n\nthe body\n"});
  ASSERT_EQ(made.exit_code, 0) << made.err;

  const auto commits = read(repo, 10);
  // The second commit is 100 seconds younger, so it comes first: index 0 is the edit and index 1
  // the root commit.
  ASSERT_EQ(commits.size(), 2u);
  for (const auto& c : commits) {
    EXPECT_EQ(c.sha.size(), 40u);
    const auto git_says = shortstat(repo, c.sha);
    EXPECT_EQ(c.files_changed, git_says[0]) << c.sha;
    EXPECT_EQ(c.insertions, git_says[1]) << c.sha;
    EXPECT_EQ(c.deletions, git_says[2]) << c.sha;
    EXPECT_EQ(c.branch, "main");
    EXPECT_EQ(c.author, "Test");
  }
  EXPECT_EQ(commits[1].files_changed, 2u);
  // The root commit is compared with an empty tree, so its two files of three lines each give 6
  // insertions.
  EXPECT_EQ(commits[1].insertions, 6u);
  // The message was given with two leading spaces and a body; only the trimmed first line remains.
  EXPECT_EQ(commits[0].summary, "edit a");
  // 1700000100 is 22:15:00 UTC on 14 November; adding 05:30 carries it past midnight into the
  // 15th.
  EXPECT_EQ(commits[0].committed_at, "2023-11-15T03:45:00+05:30");
  EXPECT_EQ(commits[1].committed_at, "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(commits[0].sha, repo.git({"rev-parse", "HEAD"}));

  const auto rows = commit_mirror::payload(commits);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(json::dump(rows[0]),
            R"({"commit_id":")" + commits[0].sha +
                R"(","branch":"main","summary":"edit a","committed_at":"2023-11-15T03:45:00+05:30","ast_node_count":0,)"
                R"("data":{"source":"git","author":"Test","authored_at":"2023-11-15T03:45:00+05:30","files_changed":)" +
                std::to_string(commits[0].files_changed) + R"(,"insertions":)" + std::to_string(commits[0].insertions) +
                R"(,"deletions":)" + std::to_string(commits[0].deletions) + "}}");

  EXPECT_EQ(read(repo, 1).size(), 1u);
  EXPECT_TRUE(read(repo, 0).empty());
  repo.git({"checkout", "-q", "--detach", "HEAD~1"});
  const auto detached = read(repo, 5);
  // HEAD~1 is the root commit, so one commit is all that can be reached, although the limit is 5.
  ASSERT_EQ(detached.size(), 1u);
  EXPECT_EQ(detached[0].branch, std::nullopt);
  EXPECT_TRUE(commit_mirror::payload(detached)[0]["branch"].is_null());
}

TEST(CommitMirror, AnEmptyRepositoryHasNoCommits) {
  zelk_test::GitRepo repo;
  // HEAD names a branch that has no commit yet, so the walk has nowhere to start and read_commits
  // returns its empty list.
  EXPECT_TRUE(read(repo, 10).empty());
}

}  // namespace
