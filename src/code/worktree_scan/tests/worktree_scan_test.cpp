#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "code/worktree_scan/worktree_scan.hpp"
#include "zelk_test/support.hpp"

namespace zelk::worktree_scan {
namespace {

using zelk_test::write_file;

TEST(WorktreeScanPaths, LanguageCodes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"main.rs", "rs"},   {"main.RS", ""},       {"types.d.ts", "ts"}, {"view.tsx", "tsx"},   {"a.mts", "ts"},
      {"a.cjs", "js"},     {"build.gradle.kts", "kt"}, {"Makefile", ""}, {"README", ""},      {".c", "c"},
      {".h", "h"},         {"rs", ""},            {"lib.cc", "cpp"},    {"lib.cxx", "cpp"},    {"lib.hpp", "hpp"},
      {"lib.h", "h"},      {"App.swift", "swift"}, {"x.java", "java"},  {"x.php", "php"},      {"x.jsx", "jsx"},
  };
  for (const auto& [path, code] : cases) EXPECT_EQ(detect_lang_ext(path), code) << path;
}

TEST(WorktreeScanPaths, RelativePathsAndSameFile) {
  EXPECT_EQ(rel_path("/r", "/r/src/a.py"), "src/a.py");
  EXPECT_EQ(rel_path("/r/", "/r/src/a.py"), "src/a.py");
  EXPECT_EQ(rel_path("/r", "/r/a\\b.py"), "a/b.py");
  EXPECT_EQ(rel_path("/r", "/rx/a\\b.py"), "/rx/a\\b.py");
  EXPECT_EQ(normalize_sep("./a\\b"), "a/b");
  EXPECT_EQ(normalize_sep("././a"), "./a");
  EXPECT_EQ(normalize_sep("."), ".");

  struct Case {
    std::optional<std::string> node;
    std::string file;
    bool same;
  };
  const std::vector<Case> cases = {
      {"src/a.rs", "./src/a.rs", true},          {"src\\a.rs", "src/a.rs", true},
      {"/home/u/repo/src/a.rs", "src/a.rs", true}, {"src/a.rs", "/home/u/repo/src/a.rs", true},
      {"/x/src/a.rs", "/y/src/a.rs", false},     {"src/a.rs", "a.rs", false},
      {"/x/ba.rs", "a.rs", false},               {std::nullopt, "a.rs", false},
      {"C:/r/a.rs", "a.rs", true},               {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(same_file(c.node, c.file), c.same) << c.node.value_or("-") << " " << c.file;
}

std::set<std::string> files_of(const ScanResult& r) {
  std::set<std::string> out;
  for (const auto& n : r.nodes) out.insert(*n.file_path);
  return out;
}

ScanOptions with(ScanLimits limits) {
  ScanOptions o;
  o.limits = limits;
  return o;
}

TEST(WorktreeScan, SkippedDirectoriesExtensionsAndCounting) {
  zelk_test::TempDir dir("zelk-scan");
  const std::string fn = "def f():\n    return 1\n";
  for (const char* d : {".git", ".zelk", ".venv", "node_modules", "target", "dist", "build", "Build", "src"})
    write_file(dir / d / "m.py", fn);
  write_file(dir / "README.md", "# x");
  write_file(dir / "main.PY", fn);
  write_file(dir / "Makefile", "all:");
  write_file(dir / "util.h", "int util(void) { return 1; }\n");
  write_file(dir / "App.swift", "func app() -> Int { return 1 }\n");
  write_file(dir / "latin1.py", "def f():\n    return '\xe9'\n");

  const ScanResult tree = scan(dir.path(), with(kTreeScan));
  EXPECT_EQ(files_of(tree), (std::set<std::string>{"Build/m.py", "src/m.py", "util.h", "App.swift"}));
  EXPECT_EQ(tree.files, 5u);  // the non-UTF-8 file counts
  EXPECT_FALSE(tree.stopped);
  const ScanResult quick = scan(dir.path(), with(kImpactScan));
  EXPECT_EQ(files_of(quick), (std::set<std::string>{"Build/m.py", "build/m.py", "src/m.py", "util.h", "App.swift"}));

  // A file limit ends the scan after that many source files.
  const ScanResult three = scan(dir.path(), with(ScanLimits{3, 60'000, true}));
  EXPECT_EQ(three.files, 3u);
  EXPECT_TRUE(three.stopped);
  // A clock past the budget stops before the first directory.
  ScanOptions late = with(kImpactScan);
  std::uint64_t t = 0;
  late.clock = [&] { return t += 1'000; };
  const ScanResult timed = scan(dir.path(), late);
  EXPECT_TRUE(timed.stopped);
  EXPECT_LT(timed.files, 5u);

  EXPECT_TRUE(scan_worktree(dir / "src" / "nothing-here", with(kTreeScan)).empty());
}

TEST(WorktreeScan, LinksLeadingOutAreNotRead) {
  zelk_test::TempDir dir("zelk-scan");
  zelk_test::TempDir outside("zelk-scan-out");
  write_file(outside / "secret.py", "def secret():\n    pass\n");
  write_file(dir / "inner.py", "def inner():\n    pass\n");
  std::filesystem::create_symlink(outside / "secret.py", dir / "out.py");
  std::filesystem::create_symlink(dir / "inner.py", dir / "again.py");
  std::filesystem::create_symlink(outside.path(), dir / "outdir");
  const ScanResult r = scan(dir.path(), with(kTreeScan));
  EXPECT_EQ(files_of(r), (std::set<std::string>{"inner.py", "again.py"}));
}

// Files parsed on several threads reach the sink exactly as on one: the same
// files in the same order with the same text and nodes, the same count, and
// the same stop at a file limit. Skipped files (not UTF-8, a link leading
// out) stay skipped.
TEST(WorktreeScan, ParsedOnThreadsTheSinkSeesTheFilesInScanOrder) {
  zelk_test::TempDir dir("zelk-scan");
  zelk_test::TempDir outside("zelk-scan-out");
  for (int d = 0; d < 6; ++d) {
    for (int f = 0; f < 9; ++f) {
      const std::string name = "f" + std::to_string(d) + "_" + std::to_string(f);
      std::string body = "def " + name + "():\n    return helper_" + std::to_string(f) + "()\n";
      // Files of very different sizes finish out of order on the threads.
      for (int k = 0; k < (f % 3) * 400; ++k) body += "def g" + std::to_string(k) + "():\n    return " + name + "()\n";
      write_file(dir / ("pkg" + std::to_string(d)) / (name + ".py"), body);
    }
    write_file(dir / ("pkg" + std::to_string(d)) / "bad.py", "def f():\n    return '\xe9'\n");
    write_file(dir / ("pkg" + std::to_string(d)) / "sub" / "util.h", "int util(void) { return 1; }\n");
  }
  write_file(outside / "secret.py", "def secret():\n    pass\n");
  std::filesystem::create_symlink(outside / "secret.py", dir / "out.py");

  struct Seen {
    std::string path, text;
    std::vector<models::AstNode> nodes;
    bool operator==(const Seen&) const = default;
  };
  auto run = [&](std::size_t threads, ScanLimits limits, std::size_t bytes_in_flight = 0) {
    ScanOptions o = with(limits);
    o.parse_threads = threads;
    o.parse_bytes_in_flight = bytes_in_flight;
    std::vector<Seen> seen;
    const ScanResult r = scan_files(dir.path(), o, [&](ScannedFile& file) {
      seen.push_back(Seen{std::string(file.path), std::string(file.text), file.nodes});
    });
    return std::tuple{seen, r.files, r.stopped};
  };
  const auto [one, one_files, one_stopped] = run(1, kTreeScan);
  ASSERT_EQ(one.size(), 6u * 10u);  // 9 Python files and a header per folder; bad.py and out.py skipped
  EXPECT_EQ(one_files, 6u * 11u + 1u);
  EXPECT_FALSE(one_stopped);
  // A bound on the bytes in flight holds files back, and one file larger
  // than the bound goes alone (the files are of about 50 bytes, 12 KB and
  // 24 KB); none is lost or handed over out of turn.
  for (std::size_t threads : {2u, 3u, 8u})
    for (std::size_t bytes : {0u, 1u, 4'096u, 40'000u}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, " << bytes << " bytes in flight");
      const auto [many, many_files, many_stopped] = run(threads, kTreeScan, bytes);
      EXPECT_EQ(many_files, one_files);
      EXPECT_EQ(many_stopped, one_stopped);
      ASSERT_EQ(many.size(), one.size());
      for (std::size_t i = 0; i < one.size(); ++i) EXPECT_TRUE(many[i] == one[i]) << one[i].path << " vs " << many[i].path;
    }
  // A file limit stops both after the same files.
  const auto [cut_one, cut_one_files, cut_one_stopped] = run(1, ScanLimits{25, 60'000, true});
  const auto [cut_many, cut_many_files, cut_many_stopped] = run(4, ScanLimits{25, 60'000, true});
  EXPECT_EQ(cut_many_files, 25u);
  EXPECT_TRUE(cut_many_stopped);
  EXPECT_EQ(cut_one_files, cut_many_files);
  EXPECT_EQ(cut_one_stopped, cut_many_stopped);
  EXPECT_TRUE(cut_many == cut_one);
}

}  // namespace
}  // namespace zelk::worktree_scan
