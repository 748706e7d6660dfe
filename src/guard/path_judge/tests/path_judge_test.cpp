/*
 * Checks path resolution and bounded reads against real links, a FIFO and directories in temporary
 * trees. The first test builds one tree with several kinds of link and judges paths from inside
 * its `src`; the second reads files at and around the size cap.
 */
#include "guard/path_judge/path_judge.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "guard/path_judge/bounded_read.hpp"
#include "zelk_test/support.hpp"

namespace zelk::path_judge {
namespace {

namespace stdfs = std::filesystem;

TEST(GatePathJudge, ResolvedWhereTheyReallyLie) {
  zelk_test::TempDir dir;
  const stdfs::path root = dir / "repo";
  const stdfs::path out = dir / "elsewhere";
  stdfs::create_directories(root / ".zelk");
  stdfs::create_directories(root / "src" / "deep");
  stdfs::create_directories(out);
  stdfs::create_symlink(".zelk", root / "zl");
  stdfs::create_symlink(out, root / "out");
  // Seen from `src/deep`, this link leads back to the repository root, so a path can reach `.zelk`
  // through it without naming it near the start.
  stdfs::create_symlink("../..", root / "src" / "deep" / "up");
  stdfs::create_symlink("missing-target", root / "dangling");
  stdfs::create_symlink("loop", root / "loop");

  // The call's directory is `src`, so the relative paths below start there: `deep/up/.zelk/x` goes
  // to `src/deep/up`, jumps to the root and ends at `.zelk/x`.
  auto place = place_of(root, (root / "src").string());
  ASSERT_TRUE(place);
  struct Case {
    const char* path;
    stdfs::path real;
    bool inside;
  } cases[] = {
      {"a.py", root / "src" / "a.py", true},
      {"../.zelk/policy.toml", root / ".zelk" / "policy.toml", true},
      {"../zl/policy.toml", root / ".zelk" / "policy.toml", true},
      {"deep/up/.zelk/x", root / ".zelk" / "x", true},
      {"../out/x", out / "x", false},
      {"../../elsewhere/x", out / "x", false},
      {"/etc/passwd", "/etc/passwd", false},
      {"..", root, true},
      {"new/dir/../file", root / "src" / "new" / "file", true},
  };
  for (const auto& c : cases) {
    auto j = judge(*place, c.path);
    ASSERT_TRUE(j) << c.path;
    EXPECT_EQ(j->real, c.real) << c.path;
    EXPECT_EQ(j->inside, c.inside) << c.path;
  }
  // A dangling link is followed to where the write would create its file.
  EXPECT_EQ(judge(*place, "../dangling")->real, root / "missing-target");
  EXPECT_FALSE(judge(*place, "../loop/x"));  // a loop of links is an error, not a guess
  // What is shown names the link's target, `.zelk`, and not `zl`, so a rule written for `.zelk`
  // sees it.
  EXPECT_EQ(judge(*place, "../zl/m")->shown, root / ".zelk" / "m");
  EXPECT_TRUE(is_device_sink("/dev/null"));
  EXPECT_FALSE(is_device_sink("/dev/sda"));
}

TEST(GatePathJudge, BoundedReads) {
  zelk_test::TempDir dir;
  zelk_test::write_text(dir / "f", "12345");
  // The cap is inclusive: five bytes fit a cap of 5 and are refused at 4. A missing file is a
  // success without content, not an error.
  EXPECT_EQ(read_bounded(dir / "f", 5).value(), "12345");
  EXPECT_FALSE(read_bounded(dir / "f", 4));
  EXPECT_EQ(read_bounded(dir / "none", 5).value(), std::nullopt);
  stdfs::create_symlink(dir / "f", dir / "link");
  // Refused although the target is an ordinary file that fits the cap; being a link is enough.
  EXPECT_FALSE(read_bounded(dir / "link", 5));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(read_bounded(dir / "fifo", 5));  // returns at once, no writer needed
  EXPECT_FALSE(read_bounded(dir.path(), 5));
  // A `.zelk` that is itself a link is not read through.
  zelk_test::TempDir elsewhere;
  // Here the last component is a regular file and the link is its parent directory, so a check of
  // the name alone would let it through.
  zelk_test::write_text(elsewhere / "policy.toml", "planted");
  stdfs::create_directories(dir / "repo");
  stdfs::create_directory_symlink(elsewhere.path(), dir / "repo" / ".zelk");
  EXPECT_FALSE(read_bounded(dir / "repo" / ".zelk" / "policy.toml", 64));
}

}  // namespace
}  // namespace zelk::path_judge
