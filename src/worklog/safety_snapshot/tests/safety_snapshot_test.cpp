/*
 * Checks snapshots at three depths: the user-facing lines built from hand-made results, the
 * control flow against a scripted git, and the real effect on a temporary repository. The scripted
 * git forces outcomes that are awkward to produce for real, such as a ref that cannot be written,
 * and its call log shows which steps were not reached. The repository tests go through real git,
 * and one of them restores by running the built program, so a snapshot taken in this process is
 * found again by another through the refs alone.
 */
#include "worklog/safety_snapshot/safety_snapshot.hpp"

#include <gtest/gtest.h>

#include <deque>

#include <fmt/format.h>

#include "zelk_test/support.hpp"

namespace zelk::safety_snapshot {
namespace {

// A git that answers from a script and records what it was asked.
class FakeGit : public Git {
 public:
  // An answer matches any command line that begins with its text, so "rev-parse" covers both the
  // check for the branch and the one for the worktree ref.
  struct Answer {
    std::string starts;  // the first arguments joined by spaces
    Result<std::string> reply;
  };
  explicit FakeGit(std::vector<Answer> answers) : answers_(std::move(answers)) {}
  Result<std::string> run(const std::vector<std::string>& args) override {
    std::string line;
    for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
    calls.push_back(line);
    // The first match wins, so a longer prefix has to be scripted before a shorter one that also
    // fits.
    for (const auto& a : answers_) {
      if (line.starts_with(a.starts)) return a.reply;
    }
    // A command without an answer fails instead of passing quietly; a script must therefore list
    // each git step whose success the test relies on.
    return std::unexpected("unscripted: " + line);
  }
  std::vector<std::string> calls;

 private:
  std::vector<Answer> answers_;
};

TEST(SafetySnapshotTexts, TakenAndRestoredLines) {
  Taken clean{"7", "zelk/snapshot/7", {}, std::nullopt};
  EXPECT_EQ(taken_lines(clean),
            (std::vector<std::string>{
                "Saved as zelk/snapshot/7.",
                "Nothing was uncommitted in the files git knows about, so there was nothing else to keep.",
                "To come back here: zelk restore 7"}));
  // The fields are id, branch, untracked and worktree_ref, in that order.
  Taken busy{"7-2", "zelk/snapshot/7-2", {"a", "b", "c", "d", "e"}, "refs/zelk/snapshots/7-2/worktree"};
  const auto lines = taken_lines(busy);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1],
            "Your uncommitted edits to files git knows about are saved too, in refs/zelk/snapshots/7-2/worktree — "
            "`git stash apply refs/zelk/snapshots/7-2/worktree` brings them back on their own.");
  EXPECT_EQ(lines[2],
            "5 file(s) git has never been told about are not in the snapshot — they stay where they are, and coming "
            "back here will not remove them: a, b, c and 2 more");
  // Three names are the most that are spelled out, so at exactly three there is no "and more"
  // tail.
  busy.untracked = {"x", "y", "z"};
  EXPECT_TRUE(taken_lines(busy)[2].ends_with(": x, y, z"));

  EXPECT_EQ(restored_lines({"zelk/snapshot/7", std::nullopt, std::nullopt, false}),
            (std::vector<std::string>{"Back to zelk/snapshot/7.",
                                      "You had nothing uncommitted, so nothing of yours was replaced."}));
  // The second value is kept_ref and the third left_in. Both are optional strings, so swapping
  // them would still compile and only change the sentences.
  EXPECT_EQ(restored_lines({"b", "refs/zelk/before-restore/9", "refs/zelk/snapshots/7/worktree", false}),
            (std::vector<std::string>{
                "Back to b.",
                "The snapshot's uncommitted edits did not reapply cleanly and were left alone — they are in "
                "refs/zelk/snapshots/7/worktree.",
                "What you had uncommitted a moment ago is not gone: `git stash apply refs/zelk/before-restore/9`."}));
}

TEST(SafetySnapshotFake, IdsAndRefusals) {
  // Every numbered id is taken: the process id is used without a check.
  FakeGit full({{"rev-parse", std::string("abc")}, {"stash create", std::string("")}, {"branch", std::string("")},
                {"ls-files", std::string("")}});
  auto taken = take(full, "s", 4242);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->id, "s-4242");
  // One check for "s" and 98 for "s-2" to "s-99" make 99; a check of the process id's name would
  // make it 100.
  EXPECT_EQ(std::count_if(full.calls.begin(), full.calls.end(), [](auto& c) { return c.starts_with("rev-parse"); }),
            99);

  // The work that could not be kept stops the restore before any reset.
  FakeGit unsaved({{"rev-parse", std::string("abc")},
                   {"stash create", std::string("def")},
                   {"update-ref", std::unexpected(std::string("locked"))}});
  auto r = restore(unsaved, "s", "1");
  ASSERT_FALSE(r);
  // The helper's text says "refusing to reset", so this also covers the rewording done in restore.
  EXPECT_EQ(r.error().message, "refusing to restore: your uncommitted work could not be saved first (locked)");
  for (const auto& c : unsaved.calls) EXPECT_FALSE(c.starts_with("reset")) << c;

  // The reset happened but the snapshot's edits do not apply: they are left in their ref.
  FakeGit conflicting({{"rev-parse", std::string("abc")},
                       {"stash create", std::string("")},
                       {"reset --hard zelk/snapshot/s", std::string("")},
                       {"stash apply", std::unexpected(std::string("conflict"))}});
  auto left = restore(conflicting, "s", "1");
  ASSERT_TRUE(left) << left.error().message;
  EXPECT_FALSE(left->reapplied);
  // The scripted rev-parse succeeds for the worktree ref too, which leads restore on to the
  // failing apply. The empty stash answer is why kept_ref stays unset.
  EXPECT_EQ(left->left_in, "refs/zelk/snapshots/s/worktree");
  EXPECT_FALSE(left->kept_ref);

  FakeGit missing({{"rev-parse", std::unexpected(std::string("no"))}});
  EXPECT_EQ(restore(missing, "nope", "1").error().message,
            "no snapshot nope — `git branch --list 'zelk/snapshot/*'` lists them");
  // The single call is the check for the branch: an unknown id stops before any stash or reset.
  EXPECT_EQ(missing.calls.size(), 1u);
}

class SafetySnapshotRepo : public ::testing::Test {
 protected:
  // The base commit gives HEAD something for a snapshot branch to point at, and makes both files
  // tracked so that later edits to them can be stashed.
  SafetySnapshotRepo() : git(repo.root()) {
    repo.write("a.txt", "one\n");
    repo.write("b.txt", "two\n");
    repo.git({"add", "."});
    repo.git({"commit", "-q", "-m", "base"});
  }
  // repo must stay declared before git, because members are built in declaration order and git
  // takes its directory from repo.
  zelk_test::GitRepo repo;
  RealGit git;
};

TEST_F(SafetySnapshotRepo, CleanTreeAndTakenIds) {
  auto first = take(git, "s1", 1);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->branch, "zelk/snapshot/s1");
  EXPECT_FALSE(first->worktree_ref);
  auto second = take(git, "s1", 1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, "s1-2");
  EXPECT_EQ(taken_lines(*second).back(), "To come back here: zelk restore s1-2");
  auto back = restore(git, "s1", "t");
  ASSERT_TRUE(back) << back.error().message;
  // The tree was clean when s1 was taken, so no worktree ref exists and there is nothing to
  // reapply.
  EXPECT_FALSE(back->reapplied);
  EXPECT_FALSE(back->kept_ref);
  EXPECT_EQ(restore(git, "none", "t").error().message, "no snapshot none — `git branch --list 'zelk/snapshot/*'` lists them");

  zelk_test::GitRepo empty;
  RealGit empty_git(empty.root());
  // With no commit, git has nothing to branch from, so the failure comes from the branch step and
  // carries its message.
  auto unborn = take(empty_git, "x", 1);
  ASSERT_FALSE(unborn);
  EXPECT_TRUE(unborn.error().message.starts_with("could not create zelk/snapshot/x: ")) << unborn.error().message;
}

// An id is a snapshot's name, never a revision: a suffix that git would resolve to some commit
// (a parent, a reflog entry, a range) restores nothing.
TEST_F(SafetySnapshotRepo, IdsThatAreRevisionsAreRefused) {
  ASSERT_TRUE(take(git, "s1", 1));
  const std::string head = repo.git({"rev-parse", "HEAD"});
  // The empty id, the leading "-" and the leading "." are refused by position, "s1..s1" for its
  // double dot, and the others for a character outside the allowed set.
  for (const char* id : {"s1~0", "s1^", "s1@{0}", "../snapshot/s1", "s1..s1", "-s1", "s1:a.txt", ""}) {
    auto back = restore(git, id, "t");
    ASSERT_FALSE(back) << id;
    EXPECT_EQ(back.error().message, fmt::format("no snapshot {} — `git branch --list 'zelk/snapshot/*'` lists them", id));
  }
  EXPECT_EQ(repo.git({"rev-parse", "HEAD"}), head);
  EXPECT_EQ(repo.git({"for-each-ref", "refs/zelk/before-restore/"}), "");
  // The plain id still restores, so the refusals above are due to the ids and not to a broken
  // snapshot.
  EXPECT_TRUE(restore(git, "s1", "t"));
}

// Staged, unstaged and untracked work; more edits; restore through the built program.
TEST_F(SafetySnapshotRepo, RestoreBringsBackTheSnapshotAndKeepsTheLaterEdits) {
  repo.write("a.txt", "one, staged\n");
  repo.git({"add", "a.txt"});
  repo.write("b.txt", "two, unstaged\n");
  repo.write("new.txt", "added and staged\n");
  repo.git({"add", "new.txt"});
  repo.write("loose.txt", "untracked\n");
  // A diff against HEAD covers staged and unstaged edits together, but not untracked files.
  const std::string diff_at_snapshot = repo.git({"diff", "HEAD"});

  auto taken = take(git, "risky", 1);
  ASSERT_TRUE(taken) << taken.error().message;
  ASSERT_TRUE(taken->worktree_ref);
  EXPECT_EQ(taken->untracked, std::vector<std::string>{"loose.txt"});
  // Taking changed nothing of the work.
  EXPECT_EQ(repo.git({"diff", "HEAD"}), diff_at_snapshot);
  // git stash create does not add to the stash list, so the user's own list stays as it was.
  EXPECT_EQ(repo.git({"stash", "list"}), "");

  // Later: a commit, more edits and a second untracked file.
  repo.git({"commit", "-q", "-am", "later commit"});
  // Editing after the commit leaves work uncommitted at restore time, which is what makes the
  // before-restore ref appear.
  repo.write("a.txt", "rewritten later\n");
  repo.write("loose2.txt", "also untracked\n");
  const std::string later_diff = repo.git({"diff", "HEAD"});

  zelk::proc::Command c;
  c.program = ZELK_BIN;
  c.args = {"restore", "risky"};
  c.cwd = repo.root();
  c.env = {{"HOME", repo.home().string()}, {"NO_COLOR", "1"}, {"ZELK_TELEMETRY_OPTOUT", "1"},
           {"ZELK_UPDATE_URL", "http://127.0.0.1:9/"}, {"ZELK_TELEMETRY_URL", "http://127.0.0.1:9"}};
  c.timeout = std::chrono::seconds(60);
  auto ran = zelk::proc::run(c);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->exit_code, 0) << ran->err;
  // Only the start is compared, because the program chooses the suffix that ends the ref name.
  EXPECT_TRUE(ran->out.starts_with("⏪ Going back to snapshot risky\n✓ Project restored.\n  ↳ Back to zelk/snapshot/risky.\n"
                                   "  ↳ The edits that were uncommitted at snapshot time are back in the tree.\n"
                                   "  ↳ What you had uncommitted a moment ago is not gone: `git stash apply "
                                   "refs/zelk/before-restore/"))
      << ran->out;

  // Applying a stash without --index does not bring back what was staged as staged, so the
  // comparison is against HEAD, where that makes no difference.
  EXPECT_EQ(repo.git({"diff", "HEAD"}), diff_at_snapshot);
  EXPECT_EQ(repo.git({"rev-parse", "HEAD"}), repo.git({"rev-parse", "zelk/snapshot/risky"}));
  EXPECT_EQ(zelk_test::read_text(repo.root() / "loose.txt"), "untracked\n");
  EXPECT_EQ(zelk_test::read_text(repo.root() / "loose2.txt"), "also untracked\n");
  // The later edits are kept in the before-restore ref.
  const std::string kept = repo.git({"for-each-ref", "--format=%(refname)", "refs/zelk/before-restore/"});
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(repo.git({"show", kept + ":a.txt"}), "rewritten later");
  // A stash commit's first parent is the commit that was HEAD when it was made, so this diff
  // equals the one taken before the restore.
  EXPECT_EQ(repo.git({"diff", repo.git({"rev-parse", kept + "^1"}), kept}), later_diff);

  // An unknown id is the cross line after the banner, status 1, and changes nothing.
  c.args = {"restore", "nope"};
  auto unknown = zelk::proc::run(c);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->exit_code, 1);
  EXPECT_EQ(unknown->out, "⏪ Going back to snapshot nope\n"
                          "✗ no snapshot nope — `git branch --list 'zelk/snapshot/*'` lists them\n");
  EXPECT_EQ(unknown->err, "");
  EXPECT_EQ(repo.git({"diff", "HEAD"}), diff_at_snapshot);
}

}  // namespace
}  // namespace zelk::safety_snapshot
