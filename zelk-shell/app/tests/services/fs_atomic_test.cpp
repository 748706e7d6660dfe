/*
 * Tests file writes that replace a document as a whole: the result and its mode, symbolic links,
 * the error text of each failing step, the JSON layout, and a writer killed partway. Two helpers
 * look at what a write leaves behind, one listing temporary files and one reading permission bits.
 * The last test forks a child that writes without pause and checks that the document still parses
 * after it is killed.
 */
#include "fs_atomic/fs_atomic.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace zelk_shell::fs_atomic {
namespace {

namespace stdfs = std::filesystem;

std::vector<std::string> temp_files(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir))
    if (e.path().filename().string().rfind(".tmp", 0) == 0) out.push_back(e.path().filename().string());
  return out;
}

mode_t mode_of(const stdfs::path& p) {
  struct stat st {};
  // Uses lstat, so a link would be reported itself and not its target.
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(AtomicWrite, ReplacesWholeWithMode0600AndMakesTheDirectories) {
  zelk_test::TempDir dir;
  const stdfs::path target = dir / "a" / "b" / "doc.json";
  ASSERT_TRUE(write_bytes(target, "a much longer first version"));
  ::chmod(target.c_str(), 0644);
  // Shorter than the first version, so a write made in place without truncation would leave its
  // tail behind.
  ASSERT_TRUE(write_bytes(target, "short"));
  EXPECT_EQ(zelk_test::read_text(target), "short");
  // The mode was set to 0644 in between, so 0600 shows that the old file's mode is not carried
  // over.
  EXPECT_EQ(mode_of(target), 0600u);
  ASSERT_TRUE(write_bytes(target, ""));
  EXPECT_EQ(zelk_test::read_text(target), "");
  EXPECT_TRUE(temp_files(target.parent_path()).empty());
}

TEST(AtomicWrite, ALinkAtTheNameIsReplacedAndItsTargetKept) {
  zelk_test::TempDir dir;
  zelk_test::write_text(dir / "elsewhere", "precious");
  stdfs::create_symlink(dir / "elsewhere", dir / "link");
  ASSERT_TRUE(write_bytes(dir / "link", "new"));
  EXPECT_FALSE(stdfs::is_symlink(dir / "link"));
  EXPECT_EQ(zelk_test::read_text(dir / "link"), "new");
  EXPECT_EQ(zelk_test::read_text(dir / "elsewhere"), "precious");
}

TEST(AtomicWrite, FailuresNameTheirStepAndLeaveNoTemporaryFile) {
  zelk_test::TempDir dir;
  // The target is a directory with something in it, so a file cannot be renamed over it and the
  // final step fails.
  stdfs::create_directories(dir / "target_dir" / "inside");
  auto onto_dir = write_bytes(dir / "target_dir", "x");
  ASSERT_FALSE(onto_dir);
  // Only the prefix is compared, because the rest is the reason for the failure.
  EXPECT_EQ(onto_dir.error().message.rfind("persist " + (dir / "target_dir").string() + ": ", 0), 0u)
      << onto_dir.error().message;
  EXPECT_TRUE(temp_files(dir.path()).empty());

  EXPECT_EQ(write_bytes("/", "x").error().message, "atomic write target / has no parent");

  zelk_test::write_text(dir / "plain", "file");
  // A regular file stands where a directory is needed, so creating the parents fails.
  auto under_file = write_bytes(dir / "plain" / "sub" / "x", "x");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().message.rfind("mkdir " + (dir / "plain" / "sub").string() + ": ", 0), 0u)
      << under_file.error().message;

  // Root is not held back by permission bits, so the write would succeed and the check is skipped.
  if (::geteuid() != 0) {
    stdfs::create_directories(dir / "locked");
    ::chmod((dir / "locked").c_str(), 0500);
    auto refused = write_bytes(dir / "locked" / "x", "x");
    ::chmod((dir / "locked").c_str(), 0700);
    // The directory is made writable again before this point, since a failed assertion leaves the
    // test at once.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message.rfind("tempfile in " + (dir / "locked").string() + ": ", 0), 0u)
        << refused.error().message;
    EXPECT_TRUE(temp_files(dir / "locked").empty());
  }
}

TEST(AtomicWrite, PrettyJsonHasTwoSpacesAndNoFinalNewline) {
  zelk_test::TempDir dir;
  const zelk::Json doc = {{"b", 1}, {"a", zelk::Json::array()}, {"c", {{"d", zelk::Json::object()}}}};
  ASSERT_TRUE(write_json_pretty(dir / "d.json", doc));
  // Keys keep their insertion order, b before a, and empty containers stay on one line.
  EXPECT_EQ(zelk_test::read_text(dir / "d.json"), "{\n  \"b\": 1,\n  \"a\": [],\n  \"c\": {\n    \"d\": {}\n  }\n}");
}

// A writer killed at any moment leaves the old version or the new one, whole.
TEST(AtomicWrite, AWriterKilledAtAnyPointLeavesAWholeDocument) {
  zelk_test::TempDir dir;
  const stdfs::path target = dir / "doc.json";
  // A valid document exists before the first child starts, so there is an old version to fall back
  // on.
  ASSERT_TRUE(write_json_pretty(target, zelk::Json{{"round", -1}, {"pad", std::string(4096, 'x')}}));
  for (int round = 0; round < 200; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      // Loops until killed. The byte sent after the first write tells the parent that the child is
      // running, so the kill lands among later writes. The padding varies from 4096 to 4192
      // characters, so versions differ in length.
      for (int i = 0;; ++i) {
        (void)write_json_pretty(target, zelk::Json{{"round", i}, {"pad", std::string(4096 + (i % 97), 'y')}});
        if (i == 0) (void)!::write(ready[1], "x", 1);
      }
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    // Even rounds kill at once; odd ones wait round * 7 % 500 microseconds, so round 1 waits 7 and
    // round 73 waits 11, spreading the kills over the write.
    if (round % 2) ::usleep(static_cast<useconds_t>(round * 7 % 500));
    ::kill(pid, SIGKILL);
    int status = 0;
    // The child must be gone before the file is read, so that nothing replaces it meanwhile.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    auto parsed = zelk::json::parse(zelk_test::read_text(target));
    ASSERT_TRUE(parsed) << "round " << round;
    ASSERT_TRUE((*parsed)["round"].is_number_integer());
  }
}

}  // namespace
}  // namespace zelk_shell::fs_atomic
