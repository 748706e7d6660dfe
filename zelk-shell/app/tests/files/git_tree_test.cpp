/*
 * Checks status letters, staging, discarding, committing, file listings and commit age in a small
 * real repository, plus two parsers on fixed text. The fixture commits two files, and the tests
 * change them and compare the results with git's porcelain output or with the files on disk. Times
 * are measured from a fixed clock passed in as an argument, so ages and logged timestamps are
 * exact. Several tests use file names or messages that look like git options, which must come
 * through as plain data.
 */
#include "cmd_files/git_tree.hpp"

#include "cmd_files/editor.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "git_parse/git_parse.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk_test/support.hpp"

namespace zelk_shell_lib::cmd_files {
namespace {

namespace stdfs = std::filesystem;
using zelk::Json;

TEST(StatusLetters, FoldGitsTwoLetters) {
  // Unmerged pairs become U, including AA and DD, which contain no U themselves. Otherwise the
  // first letter wins, as in AD giving A, and a blank first letter falls back to the second, as in
  // " D". A copy counts as M.
  const std::pair<const char*, char> cases[] = {{"MM", 'M'}, {"AM", 'A'}, {"RM", 'R'}, {"AD", 'A'}, {"UU", 'U'},
                                                {"AU", 'U'}, {"UD", 'U'}, {"AA", 'U'}, {"DD", 'U'}, {"??", '?'},
                                                {" D", 'D'}, {"C ", 'M'}};
  for (auto [xy, want] : cases) EXPECT_EQ(git_parse::status::letter(xy[0], xy[1]), want) << xy;
}

class GitTree : public ::testing::Test {
 protected:
  GitTree() {
    repo.write("a.txt", "a\n");
    repo.write("b.txt", "b\n");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "first"});
    repo.git({"config", "user.name", "Page"});
    repo.git({"config", "user.email", "page@example.com"});
  }
  zelk_test::GitRepo repo;
  // Tests set commit times relative to this instant, so changing it alters the expected ages and
  // the timestamps in the intent log.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point{} + std::chrono::seconds(2'000'000'000);
};

TEST_F(GitTree, StatusFormsAgreeWithGitsPorcelain) {
  repo.git({"mv", "a.txt", "moved.txt"});
  repo.write("new.txt", "n\n");
  // The name holds a non-ASCII letter, which git quotes in its default output. git_status drops
  // such an entry, while git_status_v2 must return the real name.
  repo.write("caf\xc3\xa9.txt", "q\n");
  // The root reached through a link: member names begin with its target.
  stdfs::create_symlink(repo.root(), repo.outside() / "via");
  Json map = git_status(repo.outside() / "via");
  const std::string root = repo.root().string();
  EXPECT_EQ(map[root + "/moved.txt"], "R");
  EXPECT_EQ(map[root + "/new.txt"], "?");
  EXPECT_EQ(map.size(), 2u);  // the quoted name is left out
  Json v2 = git_status_v2(repo.root());
  std::set<std::string> seen;
  for (const auto& e : v2) seen.insert(e["path"].get<std::string>() + "|" + e["index"].get<std::string>() + "|" +
                                       e["worktree"].get<std::string>());
  // The rename is only staged, so its worktree letter is empty; an untracked file has "?" on both
  // sides.
  EXPECT_EQ(seen, (std::set<std::string>{"moved.txt|R|", "new.txt|?|?", "caf\xc3\xa9.txt|?|?"}));
  // In a folder that is no repository the status calls return empty values of their usual type and
  // the age is -1, while staging fails.
  zelk_test::TempDir plain;
  EXPECT_EQ(git_status(plain.path()), Json::object());
  EXPECT_EQ(git_status_v2(plain.path()), Json::array());
  EXPECT_EQ(git_last_commit_age(plain.path(), now), -1);
  EXPECT_FALSE(git_stage(plain.path(), {"x"}));
}

// Page paths reach git as literal names after "--": an option-shaped or
// magic pathspec names a file, and a path leaving the root is refused.
TEST_F(GitTree, StagingTakesPathsAsNamesInsideTheRoot) {
  repo.write("--output=x", "o\n");
  // Read as pathspec magic, this name would mean b.txt at the top of the repository, which is
  // unchanged, and nothing of that name would be staged.
  repo.write(":(top)b.txt", "magic\n");
  ASSERT_TRUE(git_stage(repo.root(), {"--output=x", ":(top)b.txt"}));
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "--output=x\n:(top)b.txt");
  EXPECT_FALSE(stdfs::exists(repo.root() / "x"));
  ASSERT_TRUE(git_unstage(repo.root(), {"--output=x"}));
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), ":(top)b.txt");
  ASSERT_TRUE(git_unstage(repo.root(), {}));  // every path
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "");
  auto out = git_stage(repo.root(), {"../elsewhere"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "path leaves the repository: ../elsewhere");
  // "up/x" contains no ".." and leaves the root only through the link, so the check has to resolve
  // links and not just read the text.
  stdfs::create_symlink(repo.outside(), repo.root() / "up");
  EXPECT_EQ(git_discard(repo.root(), {"up/x"}).error().message, "path leaves the repository: up/x");
  repo.write("b.txt", "changed\n");
  ASSERT_TRUE(git_discard(repo.root(), {"b.txt"}));
  EXPECT_EQ(zelk_test::read_text(repo.root() / "b.txt"), "b\n");
  // The file was unstaged above and is untracked again. Discard must pass on git's error and leave
  // it in place, since there is no committed version to restore.
  auto untracked = git_discard(repo.root(), {"--output=x"});
  ASSERT_FALSE(untracked);
  EXPECT_NE(untracked.error().message.find("did not match"), std::string::npos) << untracked.error().message;
  EXPECT_TRUE(stdfs::exists(repo.root() / "--output=x"));
}

TEST_F(GitTree, CommitLeavesItsIntentRowFirstAndGitJudgesTheResult) {
  repo.write("a.txt", "changed\n");
  repo.git({"add", "a.txt"});
  // The intent row stores the trimmed message, while git receives the original and strips only the
  // trailing spaces itself.
  auto r = git_commit(repo.root(), "  tidy the greeting  ", now);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_NE(r->find("tidy the greeting"), std::string::npos);
  EXPECT_EQ(repo.git({"log", "-1", "--format=%s"}), "  tidy the greeting");  // git has it unchanged
  // The log folder shows up as untracked, so writing the row did not add it to the commit.
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "?? .zelk/");
  EXPECT_EQ(zelk_test::read_text(repo.root() / ".zelk/.intent_logged"), "1");
  // Nothing staged: the row is still written, and git's refusal is the error.
  auto empty = git_commit(repo.root(), "nothing", now);
  ASSERT_FALSE(empty);
  const std::string log = zelk_test::read_text(repo.root() / ".zelk/intent_log.jsonl");
  EXPECT_EQ(log,
            "{\"agent_id\":\"zelk-shell-commit\",\"intent\":\"tidy the greeting\",\"timestamp\":2000000000}\n"
            "{\"agent_id\":\"zelk-shell-commit\",\"intent\":\"nothing\",\"timestamp\":2000000000}\n");
  EXPECT_EQ(zelk_test::run("git", {"fsck", "--strict"}, repo.root()).exit_code, 0);
  // A message shaped like an option is the message.
  repo.write("b.txt", "again\n");
  repo.git({"add", "b.txt"});
  ASSERT_TRUE(git_commit(repo.root(), "--amend", now));
  // Taken as an option, --amend would have replaced the previous commit; three subjects show that
  // a new one was added.
  EXPECT_EQ(repo.git({"log", "--format=%s"}), "--amend\n  tidy the greeting\nfirst");
}

TEST_F(GitTree, CommitWithoutAWritableZelkStillCommits) {
  // A plain file in place of the folder makes logging impossible, and that must neither stop the
  // commit nor alter the file.
  zelk_test::write_text(repo.root() / ".zelk", "a file");
  zelk_test::TempDir other;
  repo.write("a.txt", "x\n");
  repo.git({"add", "a.txt"});
  ASSERT_TRUE(git_commit(repo.root(), "plain", now));
  EXPECT_EQ(zelk_test::read_text(repo.root() / ".zelk"), "a file");
  // A `.zelk` that is a link out is not written through.
  stdfs::remove(repo.root() / ".zelk");
  stdfs::create_symlink(other.path(), repo.root() / ".zelk");
  repo.write("a.txt", "y\n");
  repo.git({"add", "a.txt"});
  ASSERT_TRUE(git_commit(repo.root(), "linked", now));
  EXPECT_TRUE(stdfs::is_empty(other.path()));
}

// The file tree's letters: each entry gets git's letter for its own path,
// whatever folder of the repository is listed.
TEST_F(GitTree, ListingsCarryTheStatusOfEachEntry) {
  repo.write("sub/tracked.txt", "t\n");
  repo.git({"add", "sub/tracked.txt"});
  repo.git({"commit", "-qm", "sub"});
  repo.write("sub/tracked.txt", "changed\n");
  repo.write("sub/new.txt", "n\n");
  repo.write("fresh/x.txt", "x\n");
  // Maps each entry's name to its status letter, with null for an entry that has none.
  auto letters = [&](const stdfs::path& dir) {
    std::map<std::string, Json> out;
    // The listing is kept in a named variable because, before C++23, looping straight over the
    // dereferenced temporary would leave the loop reading a destroyed value.
    const Json listed = *list_dir(dir.string(), repo.root());
    for (const auto& e : listed) out[e["name"]] = e["git_status"];
    return out;
  };
  auto top = letters(repo.root());
  EXPECT_EQ(top["fresh"], "?");
  // A tracked folder gets no letter of its own even though files inside it have changed.
  EXPECT_TRUE(top["sub"].is_null());
  EXPECT_TRUE(top["a.txt"].is_null());
  auto sub = letters(repo.root() / "sub");
  EXPECT_EQ(sub["tracked.txt"], "M");
  EXPECT_EQ(sub["new.txt"], "?");
  // A folder several levels down, and one inside an untracked folder.
  repo.write("sub/deep/er/d.txt", "d\n");
  repo.git({"add", "sub/deep"});
  repo.git({"commit", "-qm", "deep"});
  repo.write("sub/deep/er/d.txt", "e\n");
  repo.write("sub/deep/er/u/u.txt", "u\n");
  auto deep = letters(repo.root() / "sub/deep/er");
  EXPECT_EQ(deep["d.txt"], "M");
  EXPECT_EQ(deep["u"], "?");
  // git reports a wholly untracked folder as the single entry u/, so the file inside has no line
  // of its own and stays null.
  EXPECT_TRUE(letters(repo.root() / "sub/deep/er/u")["u.txt"].is_null());
  EXPECT_EQ(letters(repo.root() / "sub/deep")["er"], nullptr);
}

TEST_F(GitTree, LastCommitAgeCountsFromTheCommitTime) {
  const std::uint64_t at = 1'999'999'000;
  repo.write("a.txt", "t\n");
  repo.git({"add", "a.txt"});
  repo.git({"commit", "-qm", "dated"}, {.at = at, .input = {}});
  // 2,000,000,000 minus 1,999,999,000 is 1000 seconds.
  EXPECT_EQ(git_last_commit_age(repo.root(), now), 1000);
  repo.write("a.txt", "u\n");
  repo.git({"commit", "-qam", "future"}, {.at = 2'100'000'000, .input = {}});
  // A commit dated after the clock gives 0 and not a negative age, which keeps it distinct from
  // the -1 for a folder without a repository.
  EXPECT_EQ(git_last_commit_age(repo.root(), now), 0);
}

TEST(Numstat, ReadsRenamesAndBinaries) {
  // Dashes mark a binary file and are read as zero. A rename keeps only its new path, both in the
  // braced form, where src/{old => new}/f.rs becomes src/new/f.rs, and in the plain "x => y" form.
  auto s = git_parse::stats::parse_numstat("3\t1\ta.txt\n-\t-\timg.png\n2\t0\tsrc/{old => new}/f.rs\n1\t1\tx => y\n");
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[1].path, "img.png");
  EXPECT_EQ(s[1].additions, 0u);
  EXPECT_EQ(s[2].path, "src/new/f.rs");
  EXPECT_EQ(s[3].path, "y");
}

}  // namespace
}  // namespace zelk_shell_lib::cmd_files
