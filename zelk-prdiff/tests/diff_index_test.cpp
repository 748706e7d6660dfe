/*
 * Checks the diff index in two halves: parsing a diff into commentable lines per file, and looking
 * up a path and line in such an index. Parsing is tried on small hand-written diffs and on the
 * output of a real git repository, so the assumed format is compared with what git writes. The
 * lookup tests fill DiffIndex::files by hand, which keeps them independent of the parser, and a
 * last check runs parse and resolve together.
 */
#include "zelk_prdiff/diff_index.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zelk_test/support.hpp"

namespace {

using zelk_prdiff::DiffAnchor;
using zelk_prdiff::DiffIndex;
using Files = std::map<std::string, std::vector<std::uint32_t>, std::less<>>;

TEST(PrdiffParse, NumbersTheNewSide) {
  struct Case {
    const char* what;
    std::string diff;
    Files expected;
  };
  // In the look-alike case the counts start at 3 old and 3 new. After " a" they are 2 and 2, "---
  // y" leaves 1 and 2, "+++ x" leaves 1 and 1, and " b" uses up both, so the next "+++ " line is a
  // file header again. In the unreadable-header case "++7" still reads as 7, because read_range
  // strips repeated signs.
  const Case cases[] = {
      {"context, removed, added",
       "diff --git a/f.py b/f.py\n--- a/f.py\n+++ b/f.py\n@@ -10,4 +20,6 @@ def f():\n a\n-b\n+c\n d\n",
       {{"f.py", {20, 21, 22}}}},
      {"new file",
       "diff --git a/src/new.py b/src/new.py\nnew file mode 100644\n--- /dev/null\n+++ b/src/new.py\n"
       "@@ -0,0 +1,3 @@\n+x\n+y\n+z\n",
       {{"src/new.py", {1, 2, 3}}}},
      {"a deleted file's hunk counts nowhere",
       "diff --git a/k.py b/k.py\n--- a/k.py\n+++ b/k.py\n@@ -1 +1 @@\n-a\n+b\n"
       "diff --git a/d.py b/d.py\ndeleted file mode 100644\n--- a/d.py\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-x\n-y\n",
       {{"k.py", {1}}}},
      {"quotes are trimmed before the prefix",
       "--- \"a/sp ace.py\"\n+++ \"b/sp ace.py\"\t\n@@ -1 +1 @@\n-a\n+b\n", {{"sp ace.py", {1}}}},
      {"git's escapes in a quoted name are decoded",
       "+++ \"b/t\\303\\251st \\\"q\\\"\\\\.txt\"\n@@ -0,0 +1 @@\n+e\n", {{"t\u00e9st \"q\"\\.txt", {1}}}},
      {"a quoted-looking name that does not decode keeps its inner text",
       "+++ \"b/x\\q\"\n@@ -0,0 +1 @@\n+e\n", {{"x\\q", {1}}}},
      {"the path ends at a tab", "+++ b/with space.txt\t2024-01-01 00:00:00\n@@ -0,0 +1 @@\n+s\n",
       {{"with space.txt", {1}}}},
      {"one b/ only, and none for an empty name",
       "+++ b/b/x\n@@ -0,0 +1 @@\n+a\n+++ b/\n@@ -0,0 +1 @@\n+a\n", {{"b/x", {1}}}},
      {"an empty line ends the hunk",
       "+++ b/e.txt\n@@ -1,4 +1,4 @@\n a\n\n b\n c\n@@ -9,1 +9,1 @@\n z\n", {{"e.txt", {1, 9}}}},
      {"a no-newline marker neither ends the hunk nor takes a line",
       "+++ b/t.txt\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n\\ No newline at end of file\n",
       {{"t.txt", {1, 2}}}},
      // Inside a hunk whose counts are not used up, "+++ " and "--- " begin
      // content lines: an added "++ x" and a removed "-- y".
      {"header look-alikes inside a hunk are content",
       "+++ b/k.txt\n@@ -1,3 +1,3 @@\n a\n--- y\n+++ x\n b\n+++ b/other.txt\n@@ -0,0 +1 @@\n+o\n",
       {{"k.txt", {1, 2, 3}}, {"other.txt", {1}}}},
      {"header counts default to 1",
       "+++ b/o.txt\n@@ -3 +3 @@\n-a\n+b\n--- a/p.txt\n+++ b/p.txt\n@@ -1 +1 @@\n-c\n+d\n",
       {{"o.txt", {3}}, {"p.txt", {1}}}},
      {"unreadable counts promise nothing", "+++ b/u.txt\n@@ -1,x +1,y @@\n a\n+++ b/v.txt\n@@ -0,0 +1 @@\n+v\n",
       {{"u.txt", {1}}, {"v.txt", {1}}}},
      {"an unreadable header leaves the hunk",
       "+++ b/h.txt\n@@ -1,2 +5,2 @@\n a\n@@ -1 +x @@\n b\n@@ -1 ++7 @@\n c\n@@ nothing @@\n d\n", {{"h.txt", {5, 7}}}},
      {"lines outside any hunk or file are ignored",
       " stray\n+stray\n@@ -1 +1 @@\n a\ndiff --git a/bin b/bin\nBinary files a/bin and b/bin differ\n@@ -1 +1 @@\n x\n", {}},
      {"CR LF line ends", "+++ b/w.txt\r\n@@ -1,2 +1,2 @@\r\n a\r\n+b\r\n", {{"w.txt", {1, 2}}}},
      {"hunks out of order are sorted", "+++ b/s.txt\n@@ -9 +9 @@\n a\n@@ -1 +1 @@\n b\n", {{"s.txt", {1, 9}}}},
      {"a short diff --git line is no file boundary",
       "+++ b/g.txt\n@@ -1 +1 @@\ndiff --git\n a\n", {}},
      {"a rename with changes is filed under the new name",
       "diff --git a/old.py b/new.py\nsimilarity index 90%\nrename from old.py\nrename to new.py\n--- a/old.py\n"
       "+++ b/new.py\n@@ -2,2 +2,2 @@\n x\n-y\n+Y\n",
       {{"new.py", {2, 3}}}},
  };
  // The whole maps are compared, so a file without commentable lines must be absent and not
  // present with an empty list. EXPECT lets the remaining cases run after a failure.
  for (const auto& c : cases) EXPECT_EQ(DiffIndex::parse(c.diff).files, c.expected) << c.what;
}

// The diff of two real commits, as git writes it.
TEST(PrdiffParse, GitDiffOfRealCommits) {
  zelk_test::GitRepo repo;
  repo.write("keep.txt", "l1\nl2\n-- y\nl4\nl5\nl6\nl7\nl8\nl9\nl10\n");
  repo.write("gone.txt", "bye\n");
  repo.write("old name.txt", "r1\nr2\nr3\n");
  repo.write("moved.py", "m1\nm2\nm3\nm4\nm5\nm6\nm7\nm8\nm9\nm10\n");
  // The NUL bytes make git treat the file as binary. The explicit length of 5 is needed because a
  // plain literal would be cut at the first NUL.
  repo.write("img.bin", std::string("a\0b\0c", 5));
  repo.write("tail.txt", "a\nb");
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "one"});

  // "-- y" goes and "++ not a header" comes: in the diff they read as
  // "--- y" and "+++ not a header" inside the hunk.
  repo.write("keep.txt", "l1\nl2\nl4\nL5\nl6\nl7\nl8\nl9\nl10\n++ not a header\n");
  repo.git({"rm", "-q", "gone.txt"});
  // A rename without changes gives only rename headers and no hunk, so the new name must not
  // appear in the index.
  repo.git({"mv", "old name.txt", "new name.txt"});
  repo.git({"rm", "-q", "moved.py"});
  // One changed line in ten leaves the files similar enough for -M to pair them as a rename.
  repo.write("pkg/moved.py", "m1\nm2\nM3\nm4\nm5\nm6\nm7\nm8\nm9\nm10\n");
  repo.write("img.bin", std::string("a\0B\0c", 5));
  // The old file ended without a newline after b, so git shows b as removed and added again, with
  // no-newline markers between the numbered lines.
  repo.write("tail.txt", "a\nb\nc");
  // The quotes in this name make git quote it under both settings of core.quotePath, while the
  // accented name below is quoted only when the setting is true.
  repo.write("new \"q\".txt", "q1\nq2\n");
  repo.write("t\u00e9st.txt", "e\n");
  repo.write("with space.txt", "s\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "two"});

  const Files expected = {
      {"keep.txt", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"new \"q\".txt", {1, 2}},
      {"pkg/moved.py", {1, 2, 3, 4, 5, 6}},
      {"tail.txt", {1, 2, 3}},
      {"t\u00e9st.txt", {1}},
      {"with space.txt", {1}},
  };
  // Quoted names (the default) and raw UTF-8 names index alike.
  for (const char* quote : {"core.quotePath=true", "core.quotePath=false"}) {
    const std::string diff = repo.git({"-c", quote, "diff", "-M", "HEAD~1", "HEAD"});
    // These assertions make sure that the diff holds the situations the test is about. Without
    // them the comparison could pass on a diff where, say, no binary file was reported.
    ASSERT_NE(diff.find("Binary files a/img.bin and b/img.bin differ"), std::string::npos) << diff;
    ASSERT_NE(diff.find("rename to new name.txt"), std::string::npos) << diff;
    ASSERT_NE(diff.find("rename to pkg/moved.py"), std::string::npos) << diff;
    ASSERT_NE(diff.find("\n+++ not a header"), std::string::npos) << diff;
    EXPECT_EQ(DiffIndex::parse(diff).files, expected) << quote << "\n" << diff;
  }
}

TEST(PrdiffMatch, FindsTheOneKeyAPathNames) {
  DiffIndex index;
  // Two keys end in a/lib.py, which makes the shorter forms of that path ambiguous.
  index.files = {{"src/a/lib.py", {1}}, {"tests/a/lib.py", {1}}, {"src/main.rs", {1}}, {"README.md", {1}}};
  struct Case {
    const char* path;
    std::optional<std::string_view> key;
  };
  const Case cases[] = {
      {"src/main.rs", "src/main.rs"},
      {"./src/a/lib.py", "src/a/lib.py"},
      {"././src/main.rs", "src/main.rs"},
      {"/home/u/repo/src/a/lib.py", "src/a/lib.py"},
      {"/home/u/repo/README.md", "README.md"},
      {"main.rs", "src/main.rs"},
      {"a/lib.py", std::nullopt},      // ends two keys
      {"lib.py", std::nullopt},
      {"rc/main.rs", std::nullopt},    // a suffix, but not at a "/"
      {"xsrc/main.rs", std::nullopt},
      {"src/other.rs", std::nullopt},
      {"", std::nullopt},
  };
  // The empty path is a suffix of every key, but the character checked for "/" is then the key's
  // last one, so nothing fits. For rc/main.rs the character before the suffix is s, which also
  // fails.
  for (const auto& c : cases) EXPECT_EQ(index.match_file(c.path), c.key) << c.path;
}

TEST(PrdiffResolve, SnapsWithinFiveLines) {
  DiffIndex index;
  // The gap between 22 and 40 is wider than two snaps: 27 is the last line that moves down to 22,
  // 35 the first that moves up to 40, and 28 to 34 reach neither.
  index.files = {{"src/f.py", {20, 21, 22, 40}}, {"g.py", {10, 14}}, {"empty.py", {}}};
  struct Case {
    const char* path;
    std::optional<std::uint32_t> line;
    std::optional<std::uint32_t> start;
    std::optional<DiffAnchor> anchor;
  };
  const Case cases[] = {
      {"src/f.py", 21, std::nullopt, DiffAnchor{"src/f.py", std::nullopt, 21}},
      {"src/f.py", 25, std::nullopt, DiffAnchor{"src/f.py", std::nullopt, 22}},
      {"src/f.py", 27, std::nullopt, DiffAnchor{"src/f.py", std::nullopt, 22}},
      {"src/f.py", 28, std::nullopt, std::nullopt},  // 6 from 22, 12 from 40
      {"src/f.py", 31, std::nullopt, std::nullopt},
      {"src/f.py", 35, std::nullopt, DiffAnchor{"src/f.py", std::nullopt, 40}},
      {"src/f.py", 36, std::nullopt, DiffAnchor{"src/f.py", std::nullopt, 40}},
      {"src/f.py", 15, std::nullopt, DiffAnchor{"src/f.py", std::nullopt, 20}},
      {"src/f.py", 14, std::nullopt, std::nullopt},
      {"src/f.py", 0, std::nullopt, std::nullopt},
      {"src/f.py", 4294967295u, std::nullopt, std::nullopt},
      {"g.py", 12, std::nullopt, DiffAnchor{"g.py", std::nullopt, 10}},  // a tie goes to the first
      {"g.py", 13, std::nullopt, DiffAnchor{"g.py", std::nullopt, 14}},
      {"./f.py", 22, std::nullopt, DiffAnchor{"src/f.py", std::nullopt, 22}},
      {"src/f.py", std::nullopt, 20, std::nullopt},
      {"nope.py", 20, std::nullopt, std::nullopt},
      {"empty.py", 1, std::nullopt, std::nullopt},
      // start lines: kept only when commentable and before the line, never snapped
      {"src/f.py", 21, 20, DiffAnchor{"src/f.py", 20, 21}},
      {"src/f.py", 25, 20, DiffAnchor{"src/f.py", 20, 22}},
      {"src/f.py", 21, 21, DiffAnchor{"src/f.py", std::nullopt, 21}},
      {"src/f.py", 21, 22, DiffAnchor{"src/f.py", std::nullopt, 21}},
      {"src/f.py", 22, 19, DiffAnchor{"src/f.py", std::nullopt, 22}},
      {"src/f.py", 28, 20, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(index.resolve(c.path, c.line, c.start), c.anchor)
        << c.path << " " << c.line.value_or(0) << " start " << c.start.value_or(0);

  // The hunk numbers a to f as 17 to 22, so 21 is the context line e and 18 the added b, and both
  // are kept unmoved.
  DiffIndex listed = DiffIndex::parse("+++ b/src/x.py\n@@ -17,3 +17,6 @@\n a\n+b\n+c\n+d\n e\n f\n");
  EXPECT_EQ(listed.resolve("src/x.py", 21, 18), (DiffAnchor{"src/x.py", 18, 21}));
}

}  // namespace
