/*
 * Checks branch listing, checkout, diffs, blame, the commit graph and per-file counts against real
 * repositories driven by the git command line. The fixture lays down a short history with fixed
 * commit times; the tests go on to change branches, commits or the working tree and compare the
 * returned JSON or text with literals or with git's own answer. gtest builds a new fixture for
 * each test, so commits and branches left by one do not reach the next. Many expected counts and
 * labels follow from the fixture's file contents, so an edit there shifts expectations in several
 * tests.
 */
#include "cmd_files/git_refs.hpp"

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk_test/support.hpp"

namespace zelk_shell_lib::cmd_files {
namespace {

namespace stdfs = std::filesystem;
using zelk::Json;

// A repository with history: two commits on main, a tag, a feature branch,
// a bare remote it pushed to, and a clone whose branch is behind and ahead.
class History : public ::testing::Test {
 protected:
  // The order matters: v1 is set before the second commit so that it names the root commit, the
  // branches are made after it so that they share main's tip, and the push comes after both so
  // that origin/main starts level with main.
  History() {
    repo.write("a.txt", "one\ntwo\n");
    repo.write("old.txt", "rename me\n");
    repo.git({"add", "."});
    // The fixed time lets the blame test compare an exact timestamp.
    repo.git({"commit", "-qm", "first"}, {.at = 1'700'000'000, .input = {}});
    repo.git({"tag", "v1"});
    repo.git({"mv", "old.txt", "new.txt"});
    repo.write("a.txt", "one\n2\nthree\n");
    // This one commit holds both the rename staged by git mv and the edit that -a picks up, and
    // the commit statistics test expects to see both.
    repo.git({"commit", "-qam", "second"}, {.at = 1'700'000'100, .input = {}});
    repo.git({"branch", "feature"});
    repo.git({"branch", "zelk/hidden"});
    zelk_test::git(repo.outside(), {"init", "-q", "--bare", "remote.git"});
    repo.git({"remote", "add", "origin", (repo.outside() / "remote.git").string()});
    // -u records the upstreams that the ahead and behind counts are measured against. zelk/hidden
    // is not pushed, so no remote name for it turns up in the listing.
    repo.git({"push", "-q", "-u", "origin", "main", "feature"});
    repo.git({"config", "user.name", "Page"});
    repo.git({"config", "user.email", "page@example.com"});
  }
  std::string head() const { return repo.git({"rev-parse", "HEAD"}); }
  zelk_test::GitRepo repo;
};

TEST_F(History, BranchListingsMatchGitsRefs) {
  Json plain = git_branches(repo.root());
  std::set<std::string> names;
  for (const auto& b : plain) names.insert(b["name"]);
  EXPECT_EQ(names, (std::set<std::string>{"main", "feature", "zelk/hidden", "origin/main", "origin/feature"}));
  for (const auto& b : plain) {
    if (b["name"] == "main") {
      EXPECT_EQ(b["is_current"], true);
      EXPECT_EQ(b["upstream"], "origin/main");
      EXPECT_EQ(b["subject"], "second");
    }
    if (b["name"] == "origin/main") {
      EXPECT_EQ(b["is_remote"], true);
    }
  }
  // A third commit that is not pushed puts main one ahead of origin/main and none behind.
  repo.write("a.txt", "ahead\n");
  repo.git({"commit", "-qam", "third"});
  Json rich = git_branches_rich(repo.root());
  // Without this flag the test would pass when main is missing from the listing, because the
  // checks in the loop would not run.
  bool saw = false;
  for (const auto& b : rich)
    if (b["name"] == "main") {
      saw = true;
      EXPECT_EQ(b["ahead"], 1);
      EXPECT_EQ(b["behind"], 0);
      // The author is Test although user.name is set to Page, so commits made through the helper
      // do not take their identity from that setting.
      EXPECT_EQ(b["author"], "Test");
      EXPECT_TRUE(b["committedAt"].is_number_integer());
    }
  EXPECT_TRUE(saw);
  EXPECT_EQ(git_branch(repo.root()), "main");
  Json ab = *git_ahead_behind(repo.root());
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(ab.dump(), R"({"ahead":1,"behind":0,"has_upstream":true,"branch":"main"})");
  // With a detached HEAD there is no branch to name: git_branch answers "HEAD", while the counts
  // come back as zero with a null branch.
  repo.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(git_branch(repo.root()), "HEAD");
  EXPECT_EQ(git_ahead_behind(repo.root())->dump(), R"({"ahead":0,"behind":0,"has_upstream":false,"branch":null})");
  // Fields are split by the byte 0x1f, and the empty author becomes null. A C++ hex escape
  // swallows any hex digits after it, so a field value starting with a digit or a to f would need
  // its literal split.
  EXPECT_EQ(parse_branches_rich("refs/heads/x\x1fx\x1f \x1fo/x\x1f[ahead 2, behind 1]\x1f\x1f+12\x1fs\n")[0].dump(),
            R"({"name":"x","isCurrent":false,"isRemote":false,"upstream":"o/x","ahead":2,"behind":1,"author":null,"committedAt":12,"subject":"s"})");
}

TEST_F(History, CheckoutTracksRemoteBranchesAndRefusesOptionShapedNames) {
  // With the local branch gone, only origin/feature is left, so the arguments must create a
  // tracking branch. Once that exists, the same request turns into a plain checkout of feature,
  // which shows that checkout_args depends on the repository's present state.
  repo.git({"branch", "-D", "feature"});
  EXPECT_EQ(checkout_args(repo.root(), "origin/feature"),
            (std::vector<std::string>{"checkout", "-b", "feature", "--track", "origin/feature"}));
  ASSERT_TRUE(git_checkout(repo.root(), "origin/feature"));
  EXPECT_EQ(repo.git({"rev-parse", "--abbrev-ref", "feature@{u}"}), "origin/feature");
  EXPECT_EQ(checkout_args(repo.root(), "origin/feature"), (std::vector<std::string>{"checkout", "feature"}));
  ASSERT_TRUE(git_create_branch(repo.root(), "topic"));
  EXPECT_EQ(git_branch(repo.root()), "topic");
  auto again = git_create_branch(repo.root(), "topic");
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message.find("already exists"), std::string::npos);
  for (const char* bad : {"--orphan=x", "-f"}) {
    EXPECT_FALSE(git_checkout(repo.root(), bad)) << bad;
    EXPECT_FALSE(git_create_branch(repo.root(), bad)) << bad;
  }
  // The refused calls must leave both the current branch and the working tree as they were.
  EXPECT_EQ(git_branch(repo.root()), "topic");
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
  auto missing = git_checkout(repo.root(), "nope");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().message.empty());
}

TEST_F(History, DiffsShowChangesNewFilesAndNothingForOptionShapedRevisions) {
  repo.write("a.txt", "one\nchanged\n");
  repo.write("fresh.txt", "x\ny\n");
  auto d = git_diff(repo.root(), (repo.root() / "a.txt").string(), false);
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_NE(d->find("+changed"), std::string::npos);
  // git diff leaves out untracked files, yet this one must appear as wholly added. It is absent
  // from v1 too, so the diff against that base has to be identical.
  auto fresh = git_diff(repo.root(), "fresh.txt", false);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->find("new file mode"), std::string::npos);
  EXPECT_NE(fresh->find("+y"), std::string::npos);
  EXPECT_EQ(*git_diff_base(repo.root(), "v1", "fresh.txt"), *fresh);
  EXPECT_NE(git_diff_base(repo.root(), "v1", "a.txt")->find("-two"), std::string::npos);
  // The working copy no longer contains "three", so the added line can only come from the commit
  // itself.
  EXPECT_NE(git_diff_at_commit(repo.root(), "HEAD", "a.txt")->find("+three"), std::string::npos);
  EXPECT_EQ(git_show_head(repo.root(), "a.txt"), "one\n2\nthree\n");
  EXPECT_EQ(git_show_head(repo.root(), "fresh.txt"), "");
  // Page values shaped like options reach git as revisions and write nothing.
  for (const std::string rev : {"--output=x", "--output=../x"}) {
    EXPECT_EQ(*git_diff_base(repo.root(), rev, "a.txt"), "");
    EXPECT_EQ(*git_diff_at_commit(repo.root(), rev, "a.txt"), "");
    EXPECT_TRUE(git_commit_file_stats(repo.root(), rev).empty());
    EXPECT_EQ(git_branch_diff_file(repo.root(), rev, "main", "a.txt"), "");
    // Here a bad revision is an error, whereas the neighbouring calls answer with empty text or an
    // empty list.
    EXPECT_FALSE(git_branch_diff_files(repo.root(), rev, "main"));
    git_show_commit(repo.root(), rev);
  }
  EXPECT_FALSE(stdfs::exists(repo.root() / "x"));
  EXPECT_FALSE(stdfs::exists(repo.outside() / "x"));
  // Files outside the repository are refused before git runs.
  zelk_test::write_text(repo.outside() / "secret", "s\n");
  // One path climbs out and the other is absolute. The diff calls report the path exactly as
  // given; git_show_head and git_blame_lines have only an empty result to show for it.
  for (const std::string& f : std::vector<std::string>{"../secret", (repo.outside() / "secret").string()}) {
    EXPECT_EQ(git_diff(repo.root(), f, false).error().message, "path leaves the repository: " + f);
    EXPECT_EQ(git_diff_base(repo.root(), "v1", f).error().message, "path leaves the repository: " + f);
    EXPECT_EQ(git_show_head(repo.root(), f), "");
    EXPECT_TRUE(git_blame_lines(repo.root(), f).empty());
  }
}

TEST_F(History, StatsAndBlameAgreeWithGit) {
  // Against HEAD's one, 2, three this adds "changed" and "four" and drops "2", giving 2 additions
  // and 1 deletion.
  repo.write("a.txt", "one\nchanged\nthree\nfour\n");
  // The last line has no newline and still counts, hence 3 additions.
  repo.write("fresh.txt", "x\ny\nz");
  // These bytes are not valid UTF-8; the file stays in the list with zero counts.
  repo.write("bin.dat", "\xff\xfe\n");
  auto stats = git_diff_stats_per_file(repo.root(), false);
  ASSERT_TRUE(stats);
  const std::string numstat = repo.git({"diff", "HEAD", "--numstat"});
  EXPECT_EQ(numstat, "2\t1\ta.txt");
  EXPECT_EQ(stats->dump(),
            R"([{"path":"a.txt","additions":2,"deletions":1},{"path":"bin.dat","additions":0,"deletions":0},{"path":"fresh.txt","additions":3,"deletions":0}])");
  // Blame follows the rename: new.txt got its name in the second commit, but its line dates from
  // v1.
  Json blame = git_blame_lines(repo.root(), "new.txt");
  ASSERT_EQ(blame.size(), 1u);
  EXPECT_EQ(blame[0]["sha"], repo.git({"rev-parse", "v1"}));
  EXPECT_EQ(blame[0]["ts"], 1'700'000'000);
  EXPECT_EQ(blame[0]["summary"], "first");
  Json lines = git_blame_lines(repo.root(), "a.txt");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1]["sha"], "0000000000000000000000000000000000000000");
  EXPECT_EQ(lines[2]["line"], 3);
  EXPECT_EQ(lines[2]["sha"], head());
}

TEST_F(History, GraphLabelsRefsAndHidesWorkBranches) {
  repo.git({"checkout", "-q", "-b", "zelk/side"});
  repo.write("side.txt", "s\n");
  repo.git({"add", "side.txt"});
  repo.git({"commit", "-qm", "hidden work"});
  repo.git({"checkout", "-q", "main"});
  // A limit of 0 still yields one commit.
  auto g = git_commit_graph(repo.root(), 0);
  ASSERT_TRUE(g);
  ASSERT_EQ(g->size(), 1u);
  auto all = *git_commit_graph(repo.root(), 50);
  ASSERT_EQ(all.size(), 2u);  // the zelk/ branch's commit is left out
  EXPECT_EQ(all[0]["subject"], "second");
  EXPECT_EQ(all[0]["timestamp"], 1'700'000'100);
  std::set<std::string> labels;
  for (const auto& r : all[0]["refs"]) labels.insert(r["name"].get<std::string>() + ":" + r["kind"].get<std::string>());
  EXPECT_TRUE(labels.count("main:head"));
  EXPECT_TRUE(labels.count("origin/main:remote"));
  EXPECT_TRUE(labels.count("feature:local"));
  EXPECT_EQ(all[1]["refs"][0].dump(), R"({"name":"v1","kind":"tag"})");
  EXPECT_EQ(all[1]["parents"].size(), 0u);
  EXPECT_EQ(all[0]["parents"][0], all[1]["sha"]);
  // A repository with no commits gives an empty array, not an error.
  zelk_test::TempDir empty;
  zelk_test::git_init(empty.path());
  EXPECT_EQ(*git_commit_graph(empty.path(), 10), Json::array());
}

TEST_F(History, CommitAndBranchFileStats) {
  // Going from one, two to one, 2, three adds 2 lines and deletes 1; the pure rename is listed
  // under its new path with zero counts.
  Json stats = git_commit_file_stats(repo.root(), "HEAD");
  std::set<std::string> rows;
  for (const auto& s : stats)
    rows.insert(s["path"].get<std::string>() + " " + s["status"].get<std::string>() + " " +
                std::to_string(s["added"].get<long>()) + " " + std::to_string(s["deleted"].get<long>()));
  // Counts and letters both: git alone prints only one of the two listings.
  EXPECT_EQ(rows, (std::set<std::string>{"a.txt M 2 1", "new.txt R 0 0"}));
  EXPECT_EQ(stats[0]["path"], "a.txt");
  repo.git({"checkout", "-q", "feature"});
  repo.write("f.txt", "1\n2\n");
  repo.write("a.txt", "one\n");
  repo.git({"add", "."});
  repo.git({"commit", "-qm", "feature work"});
  auto files = git_branch_diff_files(repo.root(), "main", "feature");
  ASSERT_TRUE(files) << files.error().message;
  EXPECT_EQ(files->dump(),
            R"([{"path":"a.txt","status":"M","additions":0,"deletions":2},{"path":"f.txt","status":"A","additions":2,"deletions":0}])");
  // Three dots compare feature with its merge base with main, so later commits on main would not
  // show. Cutting a.txt from three lines to one gives the 2 deletions.
  EXPECT_EQ(repo.git({"diff", "--numstat", "--no-renames", "main...feature"}), "0\t2\ta.txt\n2\t0\tf.txt");
  EXPECT_NE(git_branch_diff_file(repo.root(), "main", "feature", "f.txt").find("+2"), std::string::npos);
  EXPECT_NE(git_show_commit(repo.root(), "HEAD").find("feature work"), std::string::npos);
  EXPECT_FALSE(git_show_commit(repo.root(), "nope").empty());  // git's error text
}

TEST(RelativePath, WholeComponentsOnly) {
  EXPECT_EQ(relative_path("/r/repo", "/r/repo/a/b.txt"), "a/b.txt");
  // The root is a prefix of this path as text but not as a folder, so the path comes back
  // unchanged.
  EXPECT_EQ(relative_path("/r/repo", "/r/repository/b.txt"), "/r/repository/b.txt");
  EXPECT_EQ(relative_path("/r/repo/", "/r/repo/x"), "x");
  EXPECT_EQ(relative_path("/r/repo", "x"), "x");
}

}  // namespace
}  // namespace zelk_shell_lib::cmd_files
