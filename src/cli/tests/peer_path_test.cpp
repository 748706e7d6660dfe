// A teammate's file path lands only inside the work tree.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/commands/peer_path.hpp"
#include "zelk_test/support.hpp"

namespace stdfs = std::filesystem;
using zelk::app::cmd::peer_path::inside_work_tree;
using zelk::app::cmd::peer_path::skip_line;

namespace {

// Builds a scratch repository with real directories and symlinks, then runs a table of peer paths
// through inside_work_tree. Refused rows must give the exact message; accepted rows are resolved
// again and must still lie below the root. A second test pins the text skip_line prints, with and
// without colour.
struct Case {
  std::string path;
  std::string refused;  // empty: accepted
};

TEST(PeerPath, OnlyPathsInsideTheWorkTreeAreAccepted) {
  zelk_test::TempDir dir;
  const stdfs::path root = dir.path() / "repo";
  const stdfs::path outside = dir.path() / "elsewhere";
  stdfs::create_directories(root / "src");
  stdfs::create_directories(root / ".git" / "hooks");
  stdfs::create_directories(outside);
  stdfs::create_directory_symlink(outside, root / "out");
  // The name gitlink does not contain .git, so its row is refused only if the link is resolved
  // before the check.
  stdfs::create_directory_symlink(root / ".git", root / "gitlink");
  stdfs::create_directory_symlink(root / "src", root / "alias");
  // The target is never created, so the refusal has to follow from where the link points, not from
  // a file being there.
  stdfs::create_symlink(outside / "target.rs", root / "src" / "dangling_out.rs");

  // The NUL row passes its length, 9, because a plain literal would stop at "src/a" and be
  // accepted.
  const std::vector<Case> cases = {
      {"src/a.rs", ""},
      {"new/dir/b.py", ""},
      {"./src/c.rs", ""},
      {"alias/d.rs", ""},
      {"", "empty path"},
      {".", "empty path"},
      {"/etc/passwd", "absolute path"},
      {"\\\\server\\share", "absolute path"},
      {"C:/x.rs", "absolute path"},
      {"../x.rs", "leaves the work tree"},
      {"src/../../x.rs", "leaves the work tree"},
      {"src/..", "leaves the work tree"},
      {"src\\..\\..\\x.rs", "leaves the work tree"},
      {std::string("src/a\0.rs", 9), "leaves the work tree"},
      {".git/hooks/pre-commit", "inside .git"},
      {"src/.git/config", "inside .git"},
      {"out/x.rs", "links out of the work tree"},
      {"src/dangling_out.rs", "links out of the work tree"},
      {"gitlink/hooks/pre-commit", "inside .git"},
  };
  for (const Case& c : cases) {
    auto r = inside_work_tree(root, c.path);
    if (c.refused.empty()) {
      ASSERT_TRUE(r) << c.path << ": " << r.error().message;
      const auto rel = stdfs::weakly_canonical(*r).lexically_relative(stdfs::weakly_canonical(root));
      // An empty result means no relative path exists; a leading ".." means the path climbed out
      // of the root.
      EXPECT_FALSE(rel.empty()) << c.path;
      EXPECT_NE(rel.begin()->string(), "..") << c.path;
    } else {
      ASSERT_FALSE(r) << c.path << " was accepted as " << r->string();
      EXPECT_EQ(r.error().message, c.refused) << c.path;
    }
  }
  // The result is absolute and resolved, even though a.rs does not exist on disk.
  EXPECT_EQ(*inside_work_tree(root, "src/a.rs"), stdfs::weakly_canonical(root) / "src" / "a.rs");
}

TEST(PeerPath, TheSkipLineNamesThePathAndTheReason) {
  EXPECT_EQ(skip_line("../x.rs", "leaves the work tree", false), "  ⚠ ../x.rs — skipped: leaves the work tree\n");
  EXPECT_EQ(skip_line("a", "b", true), "  \x1b[33m⚠\x1b[0m a — skipped: b\n");
}

}  // namespace
