// Loop task worktrees on real repositories: naming, creation, the merge back
// around the user's uncommitted edits, conflicts, and removal.

#include "work/loop_worktree/loop_worktree.hpp"

#include <gtest/gtest.h>

#include "zelk/repo.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace lw = zelk::loop_worktree;
namespace stdfs = std::filesystem;
using zelk_test::chomp;
using zelk_test::git;
using zelk_test::read_text;
using zelk_test::write_file;

// Each test gets a fresh repository at `<tmp>/app`, so the worktrees created beside it also land
// inside the temporary folder.
class LoopWorktreeTest : public ::testing::Test {
 protected:
  // The repository needs its own user name and email because the tests commit in it, and linked
  // worktrees read the same config. The blank lines between a() and b() in src/a.py matter: they
  // keep an edit of one function and an edit of the other in separate hunks, so git can merge them
  // without a conflict.
  void SetUp() override {
    root = tmp.path() / "app";
    stdfs::create_directories(root);
    zelk_test::init_repo_with_commit(root);
    git(root, {"config", "user.name", "Test"});
    git(root, {"config", "user.email", "test@example.com"});
    write_file(root / "src/a.py", "def a():\n    return 0\n\n\n\n\n\ndef b():\n    return 0\n");
    git(root, {"add", "."});
    git(root, {"commit", "-qm", "base"});
    // The loop graph's folder, untracked as it is in a user's checkout.
    write_file(root / ".zelk/a2a/t-1.json", "{\"id\": \"t-1\"}");
  }
  // Passes no label and no base, so the name comes from the id and the branch starts at HEAD. A
  // failure is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
  // value, and the test goes on with an empty worktree.
  lw::LoopWorktree made(const std::string& id) {
    auto wt = lw::create(root, id, std::nullopt, std::nullopt);
    EXPECT_TRUE(wt) << (wt ? "" : wt.error().message);
    return wt.value_or(lw::LoopWorktree{});
  }
  // Serves the main checkout and the worktrees alike. It adds the named file alone, so the
  // untracked `.zelk/` folder never slips into a commit.
  void commit_in(const stdfs::path& dir, const std::string& file, const std::string& text) {
    write_file(dir / file, text);
    git(dir, {"add", file});
    git(dir, {"commit", "-qm", "work on " + file});
  }
  std::string head() { return chomp(git(root, {"rev-parse", "HEAD"}).out); }
  // Git keeps MERGE_HEAD for as long as a merge is unfinished, so its absence shows that a merge
  // was either completed or aborted.
  bool merging() { return stdfs::exists(root / ".git/MERGE_HEAD"); }
  std::string stashes() { return git(root, {"stash", "list", "--format=%gs"}).out; }

  zelk_test::TempDir tmp;
  stdfs::path root;
  zelk::repo::Context ctx;
};

TEST_F(LoopWorktreeTest, NamesAndPaths) {
  // The rows pin the slug rules. Runs of other characters become one dash and none is left at the
  // end; a "feat(ui):" prefix is dropped; a label with nothing usable gives way to the id. The
  // last two rows show the cut at 32 characters: 10+1+10+1+10 fits exactly, while 10+1+10+1+9
  // would end on a dash at 32 and so comes out at 31.
  struct Case {
    const char* id;
    std::optional<std::string> label;
    const char* name;
  } cases[] = {
      {"T-12 / Fix: Login!!", std::nullopt, "t-12-fix-login"},
      {"t-1", std::string("feat(ui): Add the login form"), "add-the-login-form"},
      {"t-1", std::string("!!!"), "t-1"},
      {"?!/.", std::nullopt, "id-"},
      {"abcdefghij-abcdefghij-abcdefghij-zzz", std::nullopt, "abcdefghij-abcdefghij-abcdefghij"},
      {"abcdefghij-abcdefghij-abcdefghi-zzz", std::nullopt, "abcdefghij-abcdefghij-abcdefghi"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.id);
    const std::string name = lw::name_for(root, tc.id, tc.label);
    if (std::string_view(tc.name) == "id-") {
      // Three characters of "id-" and eight hexadecimal digits make 11. The digits themselves are
      // not pinned, just their alphabet.
      ASSERT_EQ(name.size(), 11u);
      EXPECT_EQ(name.rfind("id-", 0), 0u);
      EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 3), std::string::npos);
    } else {
      EXPECT_EQ(name, tc.name);
    }
  }
  // A folder or a branch of the name takes it.
  stdfs::create_directories(tmp.path() / "app-zelk-loop-fix");
  EXPECT_EQ(lw::name_for(root, "fix", std::nullopt), "fix-2");
  git(root, {"branch", "loop/mend"});
  EXPECT_EQ(lw::name_for(root, "mend", std::nullopt), "mend-2");

  EXPECT_EQ(lw::paths_for("/src/app", "fix-login"),
            std::pair(stdfs::path("/src/app-zelk-loop-fix-login"), std::string("loop/fix-login")));
  EXPECT_EQ(lw::paths_for("/", "x").first, stdfs::path("/tmp/repo-zelk-loop-x"));
  EXPECT_EQ(lw::paths_for("/src/\xff\xfe", "x").first, stdfs::path("/src/repo-zelk-loop-x"));
}

TEST_F(LoopWorktreeTest, CreateMergeIntoACleanCheckoutAndDiscard) {
  const std::string base = head();
  const auto wt = made("t-abc");
  EXPECT_EQ(wt.branch, "loop/t-abc");
  EXPECT_EQ(wt.path, tmp.path() / "app-zelk-loop-t-abc");
  EXPECT_EQ(chomp(git(wt.path, {"rev-parse", "HEAD"}).out), base);
  // The same path again is refused with the task named.
  auto again = lw::create(root, "t-abc", std::nullopt, std::nullopt);
  // The name is chosen afresh against what exists, so asking twice for one task gives a second
  // worktree rather than an error.
  ASSERT_TRUE(again);  // the name moved on to t-abc-2
  EXPECT_EQ(again->branch, "loop/t-abc-2");
  ASSERT_TRUE(lw::discard(root, *again));

  commit_in(wt.path, "src/new.py", "def new():\n    return 1\n");
  auto merged = lw::merge_back(ctx, root, wt);
  ASSERT_TRUE(merged) << merged.error().message;
  // Two layers are checked here: the Result succeeded, and the optional notice inside it is empty
  // because no edits had to be put back.
  EXPECT_FALSE(merged->has_value());
  EXPECT_EQ(read_text(root / "src/new.py"), "def new():\n    return 1\n");
  // The main checkout has not moved since the worktree was made, so git could have fast-forwarded.
  // A count of 1 shows that a real merge commit was made all the same.
  EXPECT_EQ(chomp(git(root, {"rev-list", "--count", "--merges", "HEAD"}).out), "1");
  EXPECT_EQ(stashes(), "");
  ASSERT_TRUE(lw::discard(root, wt));
  EXPECT_FALSE(stdfs::exists(wt.path));
  EXPECT_EQ(chomp(git(root, {"branch", "--list", "loop/*"}).out), "");
  // Git keeps its own record of linked worktrees apart from the folder, so the record is checked
  // as well.
  EXPECT_EQ(chomp(git(root, {"worktree", "list", "--porcelain"}).out).find("app-zelk-loop"), std::string::npos);
}

TEST_F(LoopWorktreeTest, MergeBackAroundTheUsersEdits) {
  // In every row the work changes b() in src/a.py and adds src/new.py; the rows differ in what the
  // user left uncommitted. `after` stays null where `apply_fails` is set, as it is read just on
  // the other path.
  struct Case {
    const char* name;
    const char* user_file;  // what the user has uncommitted in the main checkout
    const char* user_text;
    bool apply_fails;       // the parked edit collides with the merged work
    bool staged = false;    // the user had added it to the index
    const char* after = nullptr;  // the file once the edit is back on top of the work
  } cases[] = {
      {"an edit elsewhere in a file the work changes", "src/a.py",
       "def a():\n    return 'user'\n\n\n\n\n\ndef b():\n    return 0\n", false, false,
       "def a():\n    return 'user'\n\n\n\n\n\ndef b():\n    return 'work'\n"},
      {"an untracked file in the way", "src/new.py", "user's own\n", true},
      {"an edit of the very lines the work changes", "src/a.py",
       "def a():\n    return 0\n\n\n\n\n\ndef b():\n    return 'user'\n", true},
      {"a staged edit elsewhere in a file the work changes", "src/a.py",
       "def a():\n    return 'user'\n\n\n\n\n\ndef b():\n    return 0\n", false, true,
       "def a():\n    return 'user'\n\n\n\n\n\ndef b():\n    return 'work'\n"},
      {"a staged new file the work does not touch", "notes.md", "user's notes\n", false, true, "user's notes\n"},
      {"a staged edit of the very lines the work changes", "src/a.py",
       "def a():\n    return 0\n\n\n\n\n\ndef b():\n    return 'user'\n", true, true},
  };
  // What the loop graph's folder held while the merge ran (other workers
  // keep writing leases there meanwhile).
  const stdfs::path seen = tmp.path() / "seen";
  // Git runs this hook once the merge is done but before merge_back goes on to restore the edits,
  // so the copy in `seen` shows what `.zelk/` held in between. Had the folder been parked, the
  // hook would write "missing".
  write_file(root / ".git/hooks/post-merge", "#!/bin/sh\ncat .zelk/a2a/t-1.json > '" + seen.string() +
                                                "' 2>/dev/null || echo missing > '" + seen.string() + "'\n");
  // Git skips a hook that is not executable, and then `seen` would never be written.
  stdfs::permissions(root / ".git/hooks/post-merge", stdfs::perms::owner_all);
  int n = 0;
  const std::string base = head();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto wt = made("t-" + std::to_string(++n));
    commit_in(wt.path, "src/a.py", "def a():\n    return 0\n\n\n\n\n\ndef b():\n    return 'work'\n");
    commit_in(wt.path, "src/new.py", "def new():\n    return 1\n");
    // Someone else's stash entry, pushed before, stays where it is.
    write_file(root / "README.md", "other\n");
    // This entry is older than the one merge_back pushes, so it sits beneath it on the stash. It
    // catches a cleanup that drops an entry which is not its own.
    git(root, {"stash", "push", "-q", "-m", "someone else's"});
    // Written after the push above, so that the user's edit is still in the working tree when the
    // merge back starts.
    write_file(root / tc.user_file, tc.user_text);
    if (tc.staged) git(root, {"add", tc.user_file});
    const std::string before = head();

    auto merged = lw::merge_back(ctx, root, wt);
    ASSERT_TRUE(merged) << merged.error().message;
    EXPECT_NE(head(), before);
    EXPECT_FALSE(merging());
    EXPECT_EQ(read_text(root / ".zelk/a2a/t-1.json"), "{\"id\": \"t-1\"}");
    EXPECT_EQ(read_text(seen), "{\"id\": \"t-1\"}");  // never parked
    if (tc.apply_fails) {
      ASSERT_TRUE(merged->has_value());
      // The parked subject begins with the default `park_label`; the time stamp after it varies,
      // so the search stops at the space.
      EXPECT_NE((*merged)->find("your parked changes are still on the stash as \"zelk-loop merge-back park "),
                std::string::npos)
          << **merged;
      EXPECT_NE(stashes().find("zelk-loop merge-back park "), std::string::npos) << stashes();
    } else {
      EXPECT_FALSE(merged->has_value()) << **merged;
      EXPECT_EQ(read_text(root / tc.user_file), tc.after);
      // An exact match: the parked entry was dropped once its edits were back, and the other entry
      // survived.
      EXPECT_EQ(stashes(), "On main: someone else's\n");
      // What was staged is staged again, as it now stands on top of the work.
      EXPECT_EQ(chomp(git(root, {"diff", "--cached", "--name-only"}).out), tc.staged ? tc.user_file : "");
      if (tc.staged) {
        EXPECT_EQ(git(root, {"show", std::string(":") + tc.user_file}).out, tc.after);
      }
    }
    EXPECT_NE(stashes().find("someone else's"), std::string::npos);
    ASSERT_TRUE(lw::discard(root, wt));
    // Back to a clean slate for the next case.
    git(root, {"reset", "-q", "--hard", base});
    // The clean is limited to these paths because `.zelk/` is untracked too, and a plain clean
    // would delete it before the next row reads it.
    git(root, {"clean", "-qfd", "--", "src", "notes.md"});
    git(root, {"stash", "clear"});
  }
}

TEST_F(LoopWorktreeTest, AConflictIsAbortedAndItsBranchNamed) {
  const auto wt = made("t-clash");
  // Both sides rewrite the same return line differently, which git cannot settle by itself.
  commit_in(wt.path, "src/a.py", "def a():\n    return 'theirs'\n");
  commit_in(root, "src/a.py", "def a():\n    return 'ours'\n");
  write_file(root / "notes.md", "user's notes\n");  // untouched by a refused merge
  const std::string before = head();
  auto merged = lw::merge_back(ctx, root, wt);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().reason, zelk::Reason::conflict);
  EXPECT_NE(merged.error().message.find("the merge was aborted; the work is kept on branch loop/t-clash"),
            std::string::npos)
      << merged.error().message;
  EXPECT_FALSE(merging());
  EXPECT_EQ(head(), before);
  EXPECT_EQ(read_text(root / "src/a.py"), "def a():\n    return 'ours'\n");
  EXPECT_EQ(read_text(root / "notes.md"), "user's notes\n");
  EXPECT_EQ(stashes(), "");
  ASSERT_TRUE(lw::discard(root, wt, /*keep_branch=*/true));
  // The short format prints the bare name, without the marker column that a plain branch listing
  // puts in front.
  EXPECT_EQ(chomp(git(root, {"branch", "--list", "loop/t-clash", "--format=%(refname:short)"}).out), "loop/t-clash");
}

TEST_F(LoopWorktreeTest, DiscardOfAFolderAlreadyGoneStillDropsTheBranch) {
  const auto wt = made("t-gone");
  // Removing the folder by hand leaves git's record of the worktree and the branch behind, and
  // discard must still clear both.
  stdfs::remove_all(wt.path);
  (void)lw::discard(root, wt);  // git may or may not call a missing folder an error
  EXPECT_EQ(chomp(git(root, {"branch", "--list", "loop/*"}).out), "");
  EXPECT_EQ(chomp(git(root, {"worktree", "list", "--porcelain"}).out).find("app-zelk-loop"), std::string::npos);
}

TEST(LoopWorktreeStash, FindParked) {
  // The listing mixes a line ending in "\r\n", a line without tabs and a normal line. The first
  // must still match on its label, and the second must be passed over without ending the search.
  const std::string listing =
      "stash@{0}\taaa\tOn main: zelk-loop merge-back park 17\r\nbroken line\nstash@{1}\tbbb\tOn main: wip\n";
  EXPECT_EQ(lw::find_parked(listing, "zelk-loop merge-back park 17"), std::pair(std::string("stash@{0}"), std::string("aaa")));
  EXPECT_EQ(lw::find_parked(listing, "wip"), std::pair(std::string("stash@{1}"), std::string("bbb")));
  EXPECT_EQ(lw::find_parked(listing, "park 18"), std::nullopt);
}

}  // namespace

// A conflict left for the user: the merge stays in the checkout and the
// parked edits stay on the stash, out of the conflicted files' way.
TEST_F(LoopWorktreeTest, AConflictCanBeLeftForTheUserWithTheEditsParked) {
  const auto wt = made("t-left");
  commit_in(wt.path, "src/a.py", "def a():\n    return 'theirs'\n");
  commit_in(root, "src/a.py", "def a():\n    return 'ours'\n");
  // The uncommitted edit is in a file the merge has to change, so it must be parked before git
  // will start merging.
  write_file(root / "src/a.py", "def a():\n    return 'edited'\n");
  auto merged = lw::merge_back(ctx, root, wt, {.park_label = "left here", .abort_on_conflict = false});
  ASSERT_FALSE(merged);
  EXPECT_NE(merged.error().message.find("CONFLICT"), std::string::npos) << merged.error().message;
  EXPECT_TRUE(merged.error().message.ends_with("\nyour uncommitted edits are parked on the stash (`git stash list`)"))
      << merged.error().message;
  EXPECT_TRUE(merging());
  // The trailing space belongs to the check: a time stamp follows the label given in the options.
  EXPECT_NE(stashes().find("left here "), std::string::npos) << stashes();
  // Conflict markers in the file show that the parked edit was not laid over the unfinished merge.
  EXPECT_NE(read_text(root / "src/a.py").find("<<<<<<<"), std::string::npos);
}

// Whether a branch git would not delete fails the discard, and in whose words.
TEST_F(LoopWorktreeTest, DiscardOfABranchThatStays) {
  struct Case {
    lw::DiscardOptions options;
    bool ok;
    std::string error_start;
  };
  const Case cases[] = {
      {{}, true, ""},
      {{.branch_must_go = true}, false, "error: Cannot delete branch"},
  };
  for (const Case& c : cases) {
    // Both rows use the same id, which works because each pass ends with the folder and the branch
    // gone.
    const auto wt = made("t-stays");
    // The main checkout has the branch out, so git refuses to delete it.
    git(wt.path, {"checkout", "-q", "--detach"});
    git(root, {"checkout", "-q", wt.branch});
    auto done = lw::discard(root, wt, c.options);
    EXPECT_EQ(bool(done), c.ok) << (done ? "" : done.error().message);
    if (!done) {
      // With position 0, rfind tests for a prefix: the message must open with git's own words.
      EXPECT_EQ(done.error().message.rfind(c.error_start, 0), 0u) << done.error().message;
    }
    // The folder goes whether or not the stuck branch counts as a failure.
    EXPECT_FALSE(stdfs::exists(wt.path));
    // The branch can be deleted only after the main checkout has moved back to the one it was on
    // before.
    git(root, {"checkout", "-q", "-"});
    git(root, {"branch", "-D", wt.branch});
  }
}
