// zelk work in a real repository: worktrees opened beside it on work/ branches,
// commands run inside them with their environment, merged back through git
// (gated, recorded, parking the checkout's own edits) and dropped; git's own
// worktree list is the judge of what exists.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <thread>
#include <vector>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_repo_test.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk::Json;
using zelk_e2e::Ran;

// Drives `zelk work` through opening, running, merging and dropping worktrees, and checks the
// outcome against git, the files on disk and the intent log. `SetUp` commits a Python file with
// two functions and a plain text file, so tests can make changes that merge or clash as needed.
// `work` runs the program with `path_env`, `commit_in` moves a worktree's branch ahead, and
// `git_worktree_branches` gives git's own view. The worktrees are opened next to the repository
// and not inside it.
class WorkE2E : public zelk_e2e::RepoTest {
 protected:
  void SetUp() override {
    set_user("Test", "test@example.com");
    bin = repo.outside() / "bin";
    stdfs::create_directories(bin);
    // The link gives the built program the name `zelk`. With its directory first on the PATH,
    // anything that looks `zelk` up by name gets this build and not an installed one.
    stdfs::create_symlink(ZELK_BIN, bin / "zelk");
    path_env = {{"PATH", bin.string() + ":" + zelk::fs::env("PATH").value_or("/usr/bin:/bin")}};
    repo.write("app.py", "def a():\n    return 1\n\n\ndef b():\n    return 2\n");
    repo.write("notes.txt", "one\n");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "start"});
  }
  // Where a worktree must appear: beside the checkout, so "feat" lies in repo-work-feat. The tests
  // use this path to judge the program, so it is written out here and not taken from its output.
  stdfs::path work_path(const std::string& slug) const {
    return repo.root().parent_path() / ("repo-work-" + slug);
  }
  Ran work(const std::vector<std::string>& args, const std::optional<stdfs::path>& cwd = std::nullopt) const {
    std::vector<std::string> full = {"work"};
    full.insert(full.end(), args.begin(), args.end());
    return zelk(full, path_env, cwd);
  }
  // Commits a change to a file inside a worktree.
  void commit_in(const stdfs::path& dir, const std::string& file, const std::string& text) const {
    // `commit -a` takes only tracked files, so this works for the two files of the first commit
    // but would leave a new file out.
    zelk_test::write_text(dir / file, text);
    zelk_test::git(dir, {"commit", "-qam", "change " + file});
  }
  // The work/ branches git lists as worktrees.
  std::vector<std::string> git_worktree_branches() const {
    std::vector<std::string> out;
    const std::string list = repo.git({"worktree", "list", "--porcelain"});
    std::size_t from = 0;
    while (from < list.size()) {
      auto nl = list.find('\n', from);
      // The last line may come without a newline; it is then taken up to the end of the text.
      if (nl == std::string::npos) nl = list.size();
      const std::string line = list.substr(from, nl - from);
      // 18 is the length of "branch refs/heads/", so "branch refs/heads/work/foo" gives
      // "work/foo". The main checkout's own branch does not match and is left out.
      if (line.starts_with("branch refs/heads/work/")) out.push_back(line.substr(18));
      from = nl + 1;
    }
    return out;
  }
  stdfs::path bin;
  zelk_e2e::Env path_env;
};

TEST_F(WorkE2E, SlugsBranchesAndPathsAgreeWithGit) {
  // The slug is the title in lower case with dashes for spaces and without the "!". With --quiet
  // the path is the whole output, so a script can use it as it stands.
  Ran first = work({"new", "Fix the login form!", "--quiet"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, work_path("fix-the-login-form").string() + "\n");
  // The same title again does not fail or reuse the first worktree; it gets the next free number.
  EXPECT_EQ(work({"new", "Fix the login form!", "--quiet"}).out, work_path("fix-the-login-form-2").string() + "\n");
  // A branch without a directory, and a directory without a branch, both take the slug.
  repo.git({"branch", "work/foo"});
  EXPECT_EQ(work({"new", "foo", "--quiet"}).out, work_path("foo-2").string() + "\n");
  stdfs::create_directories(work_path("bar"));
  EXPECT_EQ(work({"new", "bar", "--quiet"}).out, work_path("bar-2").string() + "\n");
  // Works only on an empty directory, so it also shows that nothing was put into the one that was
  // in the way.
  stdfs::remove(work_path("bar"));
  // The start point names the work unless it is generic.
  EXPECT_EQ(work({"new", "--from", "work/foo", "--quiet"}).out, work_path("foo-3").string() + "\n");
  // "main" says nothing about the work, so the name is made up and cannot be predicted; only the
  // parent directory is checked.
  Ran placed = work({"new", "--from", "main", "--quiet"});
  EXPECT_EQ(placed.status, 0) << placed.err;
  EXPECT_EQ(stdfs::path(zelk_test::chomp(placed.out)).parent_path(), repo.root().parent_path());

  const Json listed = *zelk::json::parse(work({"list", "--json"}).out);
  std::vector<std::string> branches;
  for (const Json& row : listed) {
    EXPECT_EQ(row["name"], row["slug"]);
    EXPECT_EQ(row["ahead"], 0);
    EXPECT_TRUE(stdfs::exists(row["path"].get<std::string>()));
    branches.push_back(row["branch"]);
  }
  // Compared in order as well as in content, so the program's list has to follow git's.
  EXPECT_EQ(branches, git_worktree_branches());
  // Two for the login form, then foo-2, bar-2, foo-3 and the one from main. The hand-made work/foo
  // has no worktree and is not counted.
  EXPECT_EQ(branches.size(), 6u);

  Ran human = work({"list"});
  // The work started from "main" takes a random place name, which may sort before "bar-2".
  EXPECT_TRUE(human.out.starts_with("WORK (6)\n  work/")) << human.out;
  EXPECT_NE(human.out.find("\n  work/bar-2  in sync  "), std::string::npos) << human.out;
  Ran bad = zelk({"wt", "run"});
  EXPECT_EQ(bad.status, 2);
}

TEST_F(WorkE2E, CommandsInsideSeeTheWorktreeEnvironment) {
  // The command ends with 3, but `spawn` reports 0, since its status does not pass on that of the
  // command. $PWD shows that the command ran in the worktree, and the same port 3931 turns up for
  // "abc" in later checks.
  Ran spawned = work({"spawn", "abc", "--", "sh", "-c", "echo \"$ZELK_WORK_PORT $ZELK_WORK_NAME $ZELK_WORK_BRANCH $PWD\"; exit 3"});
  EXPECT_EQ(spawned.status, 0) << spawned.err;
  EXPECT_NE(spawned.out.find("3931 abc work/abc " + work_path("abc").string() + "\n"), std::string::npos) << spawned.out;
  EXPECT_NE(spawned.out.find("bring it back: zelk work merge abc"), std::string::npos);
  Ran nothing = work({"spawn", "fix"});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(nothing.err, "Error: \"nothing to run — usage: zelk work spawn <name> -- <command> [args…]\"\n");
  // The missing command is noticed before anything is opened, so no worktree is left behind.
  EXPECT_FALSE(stdfs::exists(work_path("fix")));
  // Here the worktree is opened first and the launch fails afterwards, so the worktree stays
  // although the status is 1.
  Ran missing = work({"spawn", "gone", "--", "no-such-program-here"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("couldn't launch `no-such-program-here` in the worktree"), std::string::npos) << missing.err;
  EXPECT_TRUE(stdfs::exists(work_path("gone")));

  zelk_test::write_text(repo.root() / ".zelk/settings.toml", "[worktree]\nrun = \"echo running on $ZELK_WORK_PORT\"\n");
  // The branch name is accepted in place of the slug. The command comes from the settings at the
  // repository's top and gets the same port as under `spawn`.
  Ran ran = work({"run", "work/abc"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find("ZELK_WORK_PORT=3931 (use it so parallel sessions don't collide)\nrunning on 3931\n"),
            std::string::npos)
      << ran.out;
  Ran none = work({"run", "nope"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no work worktree named 'nope'"), std::string::npos);
}

TEST_F(WorkE2E, MergeIsGatedRecordedAndCleansUp) {
  ASSERT_EQ(work({"new", "feat", "--quiet"}).status, 0);
  const stdfs::path wt = work_path("feat");
  // A branch with nothing new ends here: no merge is made, and the worktree stays for the commits
  // below.
  EXPECT_EQ(work({"merge", "feat"}).out, "'feat' has no new commits over the current branch — nothing to merge.\n");
  commit_in(wt, "app.py", "def a():\n    return 10\n\n\ndef b():\n    return 2\n");
  // The root checkout changes another function meanwhile: the driver merges both.
  zelk_test::write_text(repo.root() / "app.py", "def a():\n    return 1\n\n\ndef b():\n    return 20\n");
  repo.git({"commit", "-qam", "b on main"});

  // The check fails because the file does not exist. The merge must not have touched the checkout,
  // so app.py still has only the change made on main.
  Ran refused = work({"merge", "feat", "--verify", "test -f missing-file"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("check failed — leaving 'feat' un-merged so you can fix it"), std::string::npos);
  EXPECT_EQ(zelk_test::read_text(repo.root() / "app.py"), "def a():\n    return 1\n\n\ndef b():\n    return 20\n");

  // Parked edits: an uncommitted change of the file the merge touches.
  zelk_test::write_text(repo.root() / "notes.txt", "one\ntwo (uncommitted)\n");
  commit_in(wt, "notes.txt", "zero\none\n");
  // Two commits and two files: app.py from before the refused merge and notes.txt from just now.
  Ran merged = work({"merge", "feat", "--verify", "test -f app.py"});
  EXPECT_EQ(merged.status, 0) << merged.out << merged.err;
  EXPECT_NE(merged.out.find("Merging work/feat (2 commits, 2 files)\n  check test -f app.py\n  check passed\n"),
            std::string::npos)
      << merged.out;
  EXPECT_NE(merged.out.find("✓ merged work/feat\n  recorded in the intent log with full provenance\n  worktree cleaned "
                            "up\n"),
            std::string::npos)
      << merged.out;
  EXPECT_EQ(zelk_test::read_text(repo.root() / "app.py"), "def a():\n    return 10\n\n\ndef b():\n    return 20\n");
  EXPECT_EQ(zelk_test::read_text(repo.root() / "notes.txt"), "zero\none\ntwo (uncommitted)\n");
  // The blank before the M means changed but not staged: the edit is back as an ordinary
  // uncommitted change and did not slip into the merge commit.
  EXPECT_EQ(repo.git({"status", "--porcelain", "--", "notes.txt"}), " M notes.txt");
  EXPECT_FALSE(stdfs::exists(wt));
  EXPECT_TRUE(git_worktree_branches().empty());
  // The branch must be gone too, not just its directory. With --verify --quiet, git exits with 1
  // and prints nothing for a missing ref.
  EXPECT_EQ(repo.run_git({"rev-parse", "--verify", "--quiet", "refs/heads/work/feat"}).exit_code, 1);

  const std::string log = zelk_test::read_text(repo.root() / ".zelk/intent_log.jsonl");
  // Only the first line is parsed, since the log holds one JSON object per line.
  auto row = zelk::json::parse(log.substr(0, log.find('\n')));
  ASSERT_TRUE(row) << log;
  EXPECT_EQ((*row)["agent_id"], "zelk-work");
  EXPECT_EQ((*row)["intent_type"], "Merge");
  EXPECT_EQ((*row)["task_id"], "work/feat");
  EXPECT_EQ((*row)["source"], "zelk work merge");
  // `rfind` from position 0 tests for a prefix; the rest of the text starts with the tip, which
  // differs on each run.
  EXPECT_EQ((*row)["intent"].get<std::string>().rfind(
                "Merged work/feat back into the current branch via AST merge (2 commit(s), 2 file(s); tip ", 0),
            0u);
}

TEST_F(WorkE2E, AConflictIsLeftMidMergeAndNothingIsRecorded) {
  ASSERT_EQ(work({"new", "clash", "--quiet"}).status, 0);
  const stdfs::path wt = work_path("clash");
  // Both sides change the body of `a`, to 100 here and to 200 on main, so there is no result that
  // keeps both.
  commit_in(wt, "app.py", "def a():\n    return 100\n\n\ndef b():\n    return 2\n");
  zelk_test::write_text(repo.root() / "app.py", "def a():\n    return 200\n\n\ndef b():\n    return 2\n");
  repo.git({"commit", "-qam", "a on main"});
  Ran r = work({"merge", "clash"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("merge hit a conflict the AST driver couldn't resolve on its own:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("re-run `zelk work merge clash`"), std::string::npos);
  // "ours" is the checkout that merges, so its 200 comes first after the marker.
  EXPECT_NE(zelk_test::read_text(repo.root() / "app.py").find("<<<<<<< ours\n    return 200\n"), std::string::npos);
  // The merge stays open in the checkout for the developer to finish. The worktree is kept, and no
  // log row claims a merge that did not happen.
  EXPECT_TRUE(stdfs::exists(repo.root() / ".git/MERGE_HEAD"));
  EXPECT_TRUE(stdfs::exists(wt));
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk/intent_log.jsonl"));
  // The developer resolves and commits; a second merge finds nothing ahead.
  zelk_test::write_text(repo.root() / "app.py", "def a():\n    return 300\n\n\ndef b():\n    return 2\n");
  // With MERGE_HEAD present this commit closes the merge and has the branch as its second parent.
  // That is why the branch is no longer ahead afterwards.
  repo.git({"commit", "-qam", "resolved"});
  EXPECT_EQ(work({"merge", "clash"}).out, "'clash' has no new commits over the current branch — nothing to merge.\n");
}

// The merge goes through although the parked edits clash with it on the way
// back: it is reported and recorded as merged, and the edits stay on the stash.
TEST_F(WorkE2E, ParkedEditsThatClashOnTheWayBackLeaveTheMergeDone) {
  ASSERT_EQ(work({"new", "park", "--quiet"}).status, 0);
  commit_in(work_path("park"), "notes.txt", "one from the worktree\n");
  // Left uncommitted, and it changes the same line as the branch, so it has to be parked for the
  // merge and cannot be put back cleanly.
  zelk_test::write_text(repo.root() / "notes.txt", "one from the checkout\n");
  Ran r = work({"merge", "park"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("✓ merged work/park\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("your parked changes are still on the stash as \"zelk work merge work/park "), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("recorded in the intent log with full provenance"), std::string::npos) << r.out;
  // A second parent exists, so this is a real merge commit, although main had not moved and git
  // could have fast-forwarded.
  EXPECT_EQ(repo.run_git({"rev-parse", "--verify", "--quiet", "HEAD^2"}).exit_code, 0);
  EXPECT_TRUE(stdfs::exists(repo.root() / ".zelk/intent_log.jsonl"));
  // The stash entry carries the name of the merge, so the edits that could not return can still be
  // found and applied by hand.
  EXPECT_NE(repo.git({"stash", "list"}).find("zelk work merge work/park"), std::string::npos);
  Ran again = work({"merge", "park"});
  EXPECT_EQ(again.status, 1) << again.out;  // the worktree is gone with its branch
}

TEST_F(WorkE2E, DropDiscardsUnmergedWork) {
  ASSERT_EQ(work({"new", "scrap", "--quiet"}).status, 0);
  commit_in(work_path("scrap"), "notes.txt", "x\n");
  // An untracked file as well as an unmerged commit: plain `git worktree remove` would refuse such
  // a directory, but `drop` must go through. Its warning counts the commit and does not mention
  // the file.
  zelk_test::write_text(work_path("scrap") / "dirty.txt", "uncommitted\n");
  Ran d = work({"drop", "scrap"});
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.out, "⚠ 'scrap' has 1 unmerged commit — they'll be discarded.\n✓ dropped scrap\n");
  EXPECT_FALSE(stdfs::exists(work_path("scrap")));
  EXPECT_TRUE(git_worktree_branches().empty());
  Ran again = work({"drop", "scrap"});
  EXPECT_EQ(again.status, 1);
  // The path that was looked for is part of the message, which shows that the second drop fails
  // because the directory is gone.
  EXPECT_EQ(again.err, fmt::format("Error: \"no work worktree named 'scrap' ({} doesn't exist)\"\n",
                                   work_path("scrap").string()));
}

// The runs may end in two ways: both open a worktree under different names, or one fails with a
// message. What must not happen is that both report the same path.
TEST_F(WorkE2E, TwoNewAtOnceNeverShareAWorktree) {
  Ran a, b;
  // Each thread writes only its own result, and both are joined before either is read.
  std::thread ta([&] { a = work({"new", "twin", "--quiet"}); });
  std::thread tb([&] { b = work({"new", "twin", "--quiet"}); });
  ta.join();
  tb.join();
  std::vector<std::string> opened;
  for (const Ran* r : {&a, &b}) {
    if (r->status == 0) opened.push_back(zelk_test::chomp(r->out));
    else EXPECT_FALSE(r->err.empty());
  }
  ASSERT_FALSE(opened.empty());
  if (opened.size() == 2) {
    EXPECT_NE(opened[0], opened[1]);
  }
  // git lists exactly the worktrees that were reported opened.
  EXPECT_EQ(git_worktree_branches().size(), opened.size());
  // A tracked file is present, so the worktree was really checked out and is not just an empty
  // directory.
  for (const std::string& p : opened) EXPECT_TRUE(stdfs::exists(stdfs::path(p) / "app.py"));
}

TEST_F(WorkE2E, OutsideARepository) {
  zelk_test::TempDir outside;
  Ran r = zelk({"work", "list"}, path_env, outside.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: \"not inside a git repository — run `git init` (or `zelk init`) first\"\n");
}

}  // namespace

namespace {

TEST_F(WorkE2E, WarmUpAndTearDownRunTheDeclaredScriptsInTheWorktree) {
  // Kept outside the repository and its worktrees, because `drop` deletes the directory in which
  // the archive command runs.
  const stdfs::path log = repo.outside() / "archive.log";
  zelk_test::write_text(repo.root() / ".zelk/settings.toml",
                        "[worktree]\nsetup = \"echo $ZELK_WORK_NAME $ZELK_WORK_PORT > warmed.txt\"\narchive = \"echo "
                        "$ZELK_WORK_NAME >> " + log.string() + "\"\n");
  Ran opened = work({"new", "abc"});
  EXPECT_EQ(opened.status, 0) << opened.err;
  EXPECT_NE(opened.out.find("  warming up\n"), std::string::npos) << opened.out;
  // The setup command writes to a relative path, so finding the file here shows that it ran inside
  // the new worktree with the worktree's name and port set.
  EXPECT_EQ(zelk_test::read_text(work_path("abc") / "warmed.txt"), "abc 3931\n");
  EXPECT_EQ(work({"new", "quiet", "--quiet"}).out, work_path("quiet").string() + "\n");
  // --quiet leaves the setup out altogether instead of only hiding its output; --no-setup below
  // does the same but keeps the normal messages.
  EXPECT_FALSE(stdfs::exists(work_path("quiet") / "warmed.txt"));
  EXPECT_EQ(work({"new", "skip", "--no-setup"}).status, 0);
  EXPECT_FALSE(stdfs::exists(work_path("skip") / "warmed.txt"));
  Ran dropped = work({"drop", "abc"});
  EXPECT_EQ(dropped.status, 0) << dropped.err;
  EXPECT_NE(dropped.out.find("  cleanup 1 command(s)\n✓ dropped abc\n"), std::string::npos) << dropped.out;
  // One line only: the archive command ran once, for the dropped worktree, and not for the two
  // that are still open.
  EXPECT_EQ(zelk_test::read_text(log), "abc\n");
}

}  // namespace
