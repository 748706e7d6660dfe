/*
 * Checks that a terminal's output can be saved per repository and read back as text. save, load
 * and prune find their files through paths derived from the context's HOME, which the fixture
 * points at a scratch directory. load answers with an empty string where nothing usable is stored,
 * and prune removes the scrollback files of terminals it is not given. The last two tests cover
 * the size cap and the replacing of a file while its writer is being killed.
 */
#include "terminal/scrollback.hpp"

#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>

#include "zelk/fs.hpp"
#include "zelk_test/support.hpp"

namespace zelk_shell::terminal::scrollback {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

class Scrollback : public ::testing::Test {
 protected:
  Scrollback() {
    ctx.home = home.path();
    ctx.env["HOME"] = home.path().string();
  }
  zelk_test::TempDir home;
  zelk::repo::Context ctx;
};

TEST_F(Scrollback, SafeIdsAndPlaces) {
  EXPECT_EQ(safe_term_id("pty-7"), "pty-7");
  // Dropping the slash alone would put "a/b" on the same file as a plain "ab"; the suffix keeps
  // them apart.
  EXPECT_EQ(safe_term_id("a/b"), "ab-c14cddc033f64b9d");
  EXPECT_EQ(safe_term_id(""), "id-e3b0c44298fc1c14");
  // The repository path is taken as written, so a trailing slash makes it another repository.
  EXPECT_NE(*repo_dir(ctx, "/work/repo"), *repo_dir(ctx, "/work/repo/"));
  EXPECT_EQ(scrollback_path(ctx, "/r", "pty-7")->filename(), "pty-7.scrollback.gz");
  EXPECT_EQ(repo_dir(ctx, "/r")->parent_path(), home.path() / ".zelk" / "terminal-sessions");
}

TEST_F(Scrollback, SavedBytesComeBackAsTextAndPruneKeepsOnlyTheNamedTerminals) {
  ASSERT_TRUE(save(ctx, "/r", "a/b", bytes("hello \x1b[1mworld\xff")));
  // 0xff is not valid UTF-8 and comes back as U+FFFD, the bytes ef bf bd; the escape sequence is
  // untouched.
  EXPECT_EQ(load(ctx, "/r", "a/b"), "hello \x1b[1mworld\xef\xbf\xbd");
  ASSERT_TRUE(save(ctx, "/r", "t2", {}));
  EXPECT_EQ(load(ctx, "/r", "t2"), "");
  EXPECT_EQ(load(ctx, "/r", "never"), "");
  EXPECT_EQ(load(ctx, "/other", "a/b"), "");
  // Not gzip: nothing, never an error.
  ASSERT_TRUE(zelk::fs::write_bytes(*scrollback_path(ctx, "/r", "bad"), "plain text"));
  EXPECT_EQ(load(ctx, "/r", "bad"), "");
  ASSERT_TRUE(zelk::fs::write_bytes(*repo_dir(ctx, "/r") / "notes.txt", "x"));
  // prune takes ids as the caller knows them, not their file names.
  prune(ctx, "/r", {"a/b"});
  EXPECT_EQ(load(ctx, "/r", "a/b"), "hello \x1b[1mworld\xef\xbf\xbd");
  EXPECT_FALSE(std::filesystem::exists(*scrollback_path(ctx, "/r", "t2")));
  EXPECT_FALSE(std::filesystem::exists(*scrollback_path(ctx, "/r", "bad")));
  EXPECT_TRUE(std::filesystem::exists(*repo_dir(ctx, "/r") / "notes.txt"));
  prune(ctx, "/r", {});
  EXPECT_EQ(load(ctx, "/r", "a/b"), "");
}

TEST_F(Scrollback, WithoutHomeNothingIsKept) {
  zelk::repo::Context none;
  auto r = save(none, "/r", "t", bytes("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no HOME — cannot persist scrollback");
  EXPECT_EQ(load(none, "/r", "t"), "");
  prune(none, "/r", {});
}

TEST_F(Scrollback, DataThatDoesNotCompressKeepsItsNewestPartUnderTheCap) {
  std::vector<std::uint8_t> data(5 * 1024 * 1024);
  // Random bytes give gzip nothing to shrink, and the fixed seed makes each run the same.
  std::mt19937 rng(7);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  const std::string tail = "THE-NEWEST-LINE";
  std::copy(tail.begin(), tail.end(), data.end() - static_cast<std::ptrdiff_t>(tail.size()));
  ASSERT_TRUE(save(ctx, "/r", "big", data));
  auto file = zelk::fs::read_file(*scrollback_path(ctx, "/r", "big"));
  ASSERT_TRUE(file);
  EXPECT_LE(file->size(), kSizeCap);
  // The lower bound catches a trim that throws away far more than the cap demands.
  EXPECT_GT(file->size(), kSizeCap * 8 / 10);
  // The newest output survives the trim.
  EXPECT_TRUE(load(ctx, "/r", "big").ends_with(tail));
}

// A writer killed at any moment leaves the previous whole file or the new
// whole file, never a torn one.
TEST_F(Scrollback, AWriterKilledMidSaveLeavesAWholeFile) {
  ASSERT_TRUE(save(ctx, "/r", "k", bytes("first")));
  for (int round = 0; round < 200; ++round) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<std::uint8_t> data(256 * 1024, static_cast<std::uint8_t>('a' + round % 26));
      // The child never leaves this loop, so it cannot run on into the rest of the test.
      for (;;) (void)save(ctx, "/r", "k", data);
    }
    // Let it run into the middle of a save now and then.
    for (int spin = 0; spin < (round % 7) * 2000; ++spin) ::sched_yield();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    const std::string text = load(ctx, "/r", "k");
    // The file may stem from any earlier round, so any single letter will do; a wrong length or
    // two letters mixed would mean a torn file.
    ASSERT_TRUE(text == "first" || (text.size() == 256 * 1024 && text.find_first_not_of(text[0]) == std::string::npos))
        << "round " << round << " size " << text.size();
  }
}

}  // namespace
}  // namespace zelk_shell::terminal::scrollback
