/*
 * Checks zelk::git::worktree_diff_stats by building throwaway repositories, changing their working
 * trees and comparing the counts it returns with numbers written by hand. The same change is also
 * counted through libgit2's own diff and, in the two table-driven tests, through the git command
 * where a case allows it. Those tables commit a base state, run optional hooks around it and then
 * count, so the order of commit, hook and working write decides what a case means. The last test
 * replaces a committed object with wrong bytes, to show which changes are counted without reading
 * it.
 */
#include "zelk/git.hpp"
#include "zelk/git_diff_stats.hpp"
#include "zelk_test/support.hpp"

#include <git2.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using zelk::git::DiffStats;

// libgit2's own statistics of the same diff: what the counts must equal byte for byte.
DiffStats libgit2_stats(git_repository* repo) {
  const zelk::git::Tree tree = zelk::git::head_tree(repo);
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  // Untracked files are listed, looked for inside new directories and given their content; without
  // the last flag they would add to the files changed but bring no insertions.
  opts.flags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_SHOW_UNTRACKED_CONTENT;
  zelk::git::Diff diff;
  // EXPECT and not ASSERT: gtest's fatal assertions return without a value, which a function
  // returning DiffStats cannot do.
  EXPECT_EQ(git_diff_tree_to_workdir_with_index(zelk::git::out_ptr(diff), repo, tree.get(), &opts), 0);
  git_diff_stats* stats = nullptr;
  EXPECT_EQ(git_diff_get_stats(&stats, diff.get()), 0);
  // The order is files changed, insertions, deletions, as in the braced expectations below: {1, 2,
  // 0} is one file with two lines added.
  DiffStats out{git_diff_stats_files_changed(stats), git_diff_stats_insertions(stats),
                git_diff_stats_deletions(stats)};
  // A raw libgit2 object, freed by hand once its three numbers have been copied out.
  git_diff_stats_free(stats);
  return out;
}

// What `git diff HEAD --numstat` counts (a binary file's "-" as nothing).
DiffStats git_numstat(const zelk_test::GitRepo& repo) {
  DiffStats out;
  std::istringstream lines(repo.git({"diff", "HEAD", "--numstat"}));
  // Fields are split at white space, so a path with a space in it would put the following reads
  // out of step; the tests that come here use plain names.
  for (std::string add, del, path; lines >> add >> del >> path;) {
    ++out.files_changed;
    // std::stoul throws on "-", so the test must come before the conversion.
    if (add != "-") out.insertions += std::stoul(add);
    if (del != "-") out.deletions += std::stoul(del);
  }
  return out;
}

// Whole lines until at least `bytes` are reached, so the text ends with a line end and may run
// past the size by part of a row. A row carries its own offset, which keeps the lines distinct:
// the first is 28 bytes long, so the second starts "row 28".
std::string lines_of(std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += "row " + std::to_string(text.size()) + " of a text long enough\n";
  return text;
}

struct Case {
  const char* name;
  std::string committed;  // log.txt as committed
  // Written after `after_commit` has run, so it replaces whatever that hook left in log.txt.
  std::string working;    // and as the working tree has it
  DiffStats expected;
  std::function<void(const zelk_test::GitRepo&)> before_commit = {};  // attributes, configuration
  std::function<void(const zelk_test::GitRepo&)> after_commit = {};   // packing, staging, modes
  bool git_agrees = true;  // git's own diff counts the same (it runs filters libgit2 does not)
};

TEST(PlatformGitDiffStats, CountsWhatGitAndLibgit2CountForEveryShapeOfChange) {
  // Longer than 8,000 bytes, so that a NUL appended to it lies beyond the stretch searched for one
  // and the file still counts as text.
  const std::string big = lines_of(9000);
  const std::string huge = lines_of(9u << 20);
  std::string huge_changed = huge;
  // One byte replaced inside a line counts as that line deleted and another inserted; with "one"
  // appended this makes {1, 2, 1}. The position must not fall on a line end, since that would join
  // two lines and delete both.
  huge_changed[huge.size() - 3000] = '#';
  // A final line without a line end differs from the same line with one: "a\nb" becoming
  // "a\nb\nc\n" deletes "b" and inserts "b\n" and "c\n", hence {1, 2, 1}.
  const std::vector<Case> cases = {
      {"append", "a\nb\n", "a\nb\nc\nd\n", {1, 2, 0}},
      {"append without a final line end", "a\n", "a\nb\nc", {1, 2, 0}},
      {"append to an empty file", "", "a\nb\n", {1, 2, 0}},
      {"an unchanged last line gains a line end", "a\nb", "a\nb\n", {1, 1, 1}},
      {"append to a blob without a final line end", "a\nb", "a\nb\nc\n", {1, 2, 1}},
      {"changed middle line, then an append", "a\nb\nc\n", "a\nX\nc\nd\n", {1, 2, 1}},
      {"changed first byte, same length and more", "a\nb\n", "x\nb\nc\n", {1, 2, 1}},
      {"emptied", "a\nb\n", "", {1, 0, 2}},
      {"shortened", "a\nb\nc\n", "a\nb\n", {1, 0, 1}},
      {"binary blob grown", std::string("a\0b\n", 4), std::string("a\0b\nc\n", 6), {1, 0, 0}},
      {"a NUL appended within the first 8,000 bytes", "a\n", std::string("a\n\0\n", 4), {1, 0, 0}},
      {"a NUL appended past the first 8,000 bytes", big, big + std::string("\0x\n", 3), {1, 1, 0}},
      {"a long text grown", big, big + "one\ntwo\nthree", {1, 3, 0}},
      // Read a few pieces ahead on a second thread.
      {"a log of megabytes grown", huge, huge + "one\ntwo\n", {1, 2, 0}},
      {"a log of megabytes with a byte changed deep inside, then grown", huge, huge_changed + "one\n", {1, 2, 1}},
      {"crlf working copy under core.autocrlf", "a\nb\n", "a\r\nb\r\nc\r\n", {1, 1, 0},
       [](const zelk_test::GitRepo& r) { r.git({"config", "core.autocrlf", "true"}); }},
      {"lf appended under core.autocrlf", "a\nb\n", "a\nb\nc\n", {1, 1, 0},
       [](const zelk_test::GitRepo& r) { r.git({"config", "core.autocrlf", "true"}); }},
      {"marked -diff", "a\n", "a\nb\n", {1, 0, 0},
       [](const zelk_test::GitRepo& r) { r.write(".gitattributes", "log.txt -diff\n"); }},
      {"marked text eol=crlf", "a\n", "a\r\nb\r\n", {1, 1, 0},
       [](const zelk_test::GitRepo& r) { r.write(".gitattributes", "log.txt text eol=crlf\n"); }},
      // A clean filter git runs and libgit2 does not know: libgit2's raw comparison is the one kept.
      {"a filter of git's own configuration", "A\nB\n", "a\nb\nc\n", {1, 3, 2},
       [](const zelk_test::GitRepo& r) {
         r.write(".gitattributes", "log.txt filter=upper\n");
         // Git compares the filtered "A\nB\nC\n" with the commit and sees one insertion; the raw
         // bytes share no line with it, hence three insertions and two deletions.
         r.git({"config", "filter.upper.clean", "tr a-z A-Z"});
       },
       {}, false},
      {"packed blob grown", "a\nb\n", "a\nb\nc\n", {1, 1, 0}, {},
       [](const zelk_test::GitRepo& r) { r.git({"gc", "-q"}); }},
      {"append staged, then more", "a\n", "a\nb\nc\n", {1, 2, 0}, {},
       [](const zelk_test::GitRepo& r) {
         // The index gets one line more than the commit and the working file two. The expected two
         // insertions show that counting starts from the commit; from the index it would be one.
         r.write("log.txt", "a\nb\n");
         r.git({"add", "log.txt"});
       }},
      {"another text staged, the working file grown", "a\n", "a\nb\n", {1, 1, 0}, {},
       [](const zelk_test::GitRepo& r) {
         // The staged text matches neither side. Counted against the index, the change would be
         // two insertions and one deletion instead of the one insertion from "a\n" to "a\nb\n".
         r.write("log.txt", "zz\n");
         r.git({"add", "log.txt"});
       }},
      {"made executable and grown", "a\n", "a\nb\n", {1, 1, 0}, {},
       [](const zelk_test::GitRepo& r) { ::chmod((r.root() / "log.txt").c_str(), 0755); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new repository for each case, so that configuration, attributes and staged content do not
    // carry over to the next.
    zelk_test::GitRepo repo;
    // Runs before `add -A`, so a .gitattributes written here becomes part of the base commit and
    // does not count as a changed file.
    if (c.before_commit) c.before_commit(repo);
    repo.write("log.txt", c.committed);
    // Never touched again: it must not appear in the files changed.
    repo.write("other.txt", "left alone\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "base"});
    if (c.after_commit) c.after_commit(repo);
    zelk_test::write_file(repo.root() / "log.txt", c.working);

    auto opened = zelk::git::open(repo.root());
    // A failed ASSERT leaves the whole test, so later cases do not run; a failed EXPECT lets the
    // loop go on.
    ASSERT_TRUE(opened);
    const zelk::git::Tree tree = zelk::git::head_tree(opened->get());
    auto stats = zelk::git::worktree_diff_stats(opened->get(), tree.get());
    ASSERT_TRUE(stats) << stats.error().message;
    EXPECT_EQ(*stats, c.expected);
    EXPECT_EQ(*stats, libgit2_stats(opened->get()));
    if (c.git_agrees) {
      const DiffStats git = git_numstat(repo);
      // Git is compared on line counts alone; the number of files is covered by the two
      // comparisons above.
      EXPECT_EQ(stats->insertions, git.insertions);
      EXPECT_EQ(stats->deletions, git.deletions);
    }
  }
}

TEST(PlatformGitDiffStats, UntrackedAddedDeletedAndLinkedFilesCountAsLibgit2CountsThem) {
  zelk_test::GitRepo repo;
  repo.write("log.txt", "a\n");
  repo.write("gone.txt", "x\ny\n");
  repo.write("kept.txt", "k\n");
  // Git stores a link as a blob of its target's text, here "kept.txt" with no line end.
  ASSERT_EQ(::symlink("kept.txt", (repo.root() / "link").c_str()), 0);
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "base"});
  zelk_test::write_file(repo.root() / "log.txt", "a\nb\nc\n");
  stdfs::remove(repo.root() / "gone.txt");
  repo.write("staged.txt", "s\nt\n");
  repo.git({"add", "staged.txt"});
  // Inside a directory that is itself untracked, so the count has to descend into it.
  repo.write("new/untracked.txt", "u\nv\nw\n");
  // symlink fails where the name exists, so the old link goes first.
  stdfs::remove(repo.root() / "link");
  ASSERT_EQ(::symlink("kept.txt.longer", (repo.root() / "link").c_str()), 0);

  auto opened = zelk::git::open(repo.root());
  ASSERT_TRUE(opened);
  const zelk::git::Tree tree = zelk::git::head_tree(opened->get());
  auto stats = zelk::git::worktree_diff_stats(opened->get(), tree.get());
  ASSERT_TRUE(stats) << stats.error().message;
  EXPECT_EQ(*stats, libgit2_stats(opened->get()));
  // Insertions are log.txt 2, staged.txt 2, untracked.txt 3 and the link's new target 1; deletions
  // are gone.txt 2 and the old target 1. The unchanged kept.txt is not among the five files.
  EXPECT_EQ(*stats, (DiffStats{5, 2 + 2 + 3 + 1, 2 + 1}));

  // Without a commit every file is new.
  zelk_test::GitRepo fresh;
  fresh.write("log.txt", "a\nb\n");
  auto unborn = zelk::git::open(fresh.root());
  ASSERT_TRUE(unborn);
  // A null tree stands for the missing commit, so the two lines of the untracked log.txt are both
  // insertions.
  auto none = zelk::git::worktree_diff_stats(unborn->get(), nullptr);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_EQ(*none, (DiffStats{1, 2, 0}));
}

// A file new to the tree is counted from its working bytes alone; each shape must still give
// what libgit2 and git count.
struct AddedCase {
  const char* name;
  std::string working;  // new.txt in the working tree
  // Counts other.txt among the files but not its appended line, so an ordinary new file gives 2
  // files.
  DiffStats expected;
  std::function<void(const zelk_test::GitRepo&)> before_commit = {};  // attributes, configuration
  // Runs after new.txt is written, unlike `after_commit` in Case, so a hook can stage that content
  // and then change or remove the file.
  std::function<void(const zelk_test::GitRepo&)> after_write = {};    // staging
  bool git_agrees = true;
};

TEST(PlatformGitDiffStats, AFileNewToTheTreeCountsAsLibgit2CountsIt) {
  const std::string big = lines_of(9000);
  const std::string huge = lines_of(9u << 20);
  auto stage = [](const zelk_test::GitRepo& r) { r.git({"add", "new.txt"}); };
  // Counts line ends, so a text with an unfinished last line needs one more: `huge` followed by
  // "tail" is lines(huge) + 1.
  auto lines = [](const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); };
  const std::vector<AddedCase> cases = {
      {"empty", "", {2, 0, 0}},
      {"lines", "a\nb\nc\n", {2, 3, 0}},
      {"no final line end", "a\nb", {2, 2, 0}},
      {"only line ends", "\n\n\n", {2, 3, 0}},
      {"a carriage return is no line end", "a\rb\r", {2, 1, 0}},
      {"a NUL within the first 8,000 bytes", std::string("a\n\0\n", 4), {2, 0, 0}},
      {"a NUL past the first 8,000 bytes", big + std::string("\0x\n", 3), {2, lines(big) + 1, 0}},
      // Read a few pieces ahead on a second thread.
      {"megabytes", huge + "tail", {2, lines(huge) + 1, 0}},
      {"marked -diff", "a\nb\n", {2, 0, 0}, [](const zelk_test::GitRepo& r) { r.write(".gitattributes", "new.txt -diff\n"); }},
      {"crlf under core.autocrlf", "a\r\nb\r\n", {2, 2, 0},
       [](const zelk_test::GitRepo& r) { r.git({"config", "core.autocrlf", "true"}); }},
      {"staged", "a\nb\n", {2, 2, 0}, {}, stage},
      {"staged, then grown", "a\nb\n", {2, 4, 0}, {},
       [](const zelk_test::GitRepo& r) {
         // Two lines are staged and four are in the working file; the expected four come from the
         // working file.
         r.git({"add", "new.txt"});
         zelk_test::write_file(r.root() / "new.txt", "a\nb\nc\nd\n");
       }},
      {"staged, then rewritten", "a\nb\n", {2, 1, 0}, {},
       [](const zelk_test::GitRepo& r) {
         // The commit has no new.txt, so the two staged lines that vanish are not deletions, and
         // "z" counts as one line though it has no line end.
         r.git({"add", "new.txt"});
         zelk_test::write_file(r.root() / "new.txt", "z");
       }},
      {"staged, then removed", "a\nb\n", {1, 0, 0}, {},
       [](const zelk_test::GitRepo& r) {
         // Then in neither the commit nor the working tree, the file adds nothing, and other.txt
         // is the one file left.
         r.git({"add", "new.txt"});
         stdfs::remove(r.root() / "new.txt");
       },
       false},
  };
  for (const AddedCase& c : cases) {
    SCOPED_TRACE(c.name);
    zelk_test::GitRepo repo;
    if (c.before_commit) c.before_commit(repo);
    repo.write("other.txt", "left alone\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "base"});
    // Puts a modified file beside the new one, so both kinds are added up in one result.
    zelk_test::write_file(repo.root() / "other.txt", "left alone\nand grown\n");
    zelk_test::write_file(repo.root() / "new.txt", c.working);
    if (c.after_write) c.after_write(repo);

    auto opened = zelk::git::open(repo.root());
    ASSERT_TRUE(opened);
    const zelk::git::Tree tree = zelk::git::head_tree(opened->get());
    auto stats = zelk::git::worktree_diff_stats(opened->get(), tree.get());
    ASSERT_TRUE(stats) << stats.error().message;
    const DiffStats libgit2 = libgit2_stats(opened->get());
    EXPECT_EQ(*stats, libgit2);
    // The expected counts leave out other.txt's one appended line.
    EXPECT_EQ((DiffStats{stats->files_changed, stats->insertions - 1, stats->deletions}), c.expected);
    if (c.git_agrees) {
      // Changes the index, so it has to come after both counts compared above have been taken.
      repo.git({"add", "-N", "new.txt"});  // git's diff shows an untracked file once it is intended
      const DiffStats git = git_numstat(repo);
      EXPECT_EQ(stats->insertions, git.insertions);
      EXPECT_EQ(stats->deletions, git.deletions);
    }
  }
}

// The committed bytes of an appended file are never read: its loose object is swapped for one
// of the same size whose bytes are not the blob's, which libgit2's diff refuses to read, and the
// appended lines are still counted from the working file.
TEST(PlatformGitDiffStats, AnAppendIsCountedWithoutReadingTheCommittedBlob) {
  zelk_test::GitRepo repo;
  const std::string committed = lines_of(20000);
  repo.write("log.txt", committed);
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "base"});
  const std::string id = repo.git({"rev-parse", "HEAD:log.txt"});
  zelk_test::write_file(repo.root() / "log.txt", committed + "one\ntwo\n");

  // A loose object's content is its type, its size in decimal, a NUL and the bytes. The size
  // agrees with the committed text, so the header alone does not give the swap away.
  std::string object = "blob " + std::to_string(committed.size()) + std::string(1, '\0') + std::string(committed.size(), 'x');
  // Holds the buffer's capacity going into compress2 and the length really written coming out,
  // which is why `packed` is cut to it afterwards.
  uLongf packed_size = compressBound(object.size());
  std::string packed(packed_size, '\0');
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                      reinterpret_cast<const Bytef*>(object.data()), object.size(), 1),
            Z_OK);
  packed.resize(packed_size);
  // Loose objects are filed under the first two hex digits of their id, with the rest as the file
  // name.
  const stdfs::path file = repo.root() / ".git/objects" / id.substr(0, 2) / id.substr(2);
  // Git writes loose objects read-only, so the owner needs write permission before the file can be
  // replaced.
  stdfs::permissions(file, stdfs::perms::owner_write, stdfs::perm_options::add);
  zelk_test::write_file(file, packed);

  // Opened after the swap, so this handle cannot have the genuine blob in its cache.
  auto opened = zelk::git::open(repo.root());
  ASSERT_TRUE(opened);
  const zelk::git::Tree tree = zelk::git::head_tree(opened->get());
  auto stats = zelk::git::worktree_diff_stats(opened->get(), tree.get());
  ASSERT_TRUE(stats) << stats.error().message;
  EXPECT_EQ(*stats, (DiffStats{1, 2, 0}));

  // A working file that is not the committed bytes plus more goes to libgit2's diff, which
  // reads the blob and finds it damaged.
  zelk_test::write_file(repo.root() / "log.txt", "other\n" + committed);
  auto opened_again = zelk::git::open(repo.root());
  ASSERT_TRUE(opened_again);
  const zelk::git::Tree tree_again = zelk::git::head_tree(opened_again->get());
  // The text put in front makes the very first byte differ, so the change is no append and the
  // blob has to be read; the result then carries an error instead of counts.
  EXPECT_FALSE(zelk::git::worktree_diff_stats(opened_again->get(), tree_again.get()));
}

}  // namespace
