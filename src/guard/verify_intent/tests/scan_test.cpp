// The symbol scan: which files are read, the export rules per language, and
// tables of a real repository's tree and staged index.

#include <gtest/gtest.h>

#include "guard/staged_index/staged_index.hpp"
#include "guard/verify_intent/scan.hpp"
#include "zelk_test/support.hpp"

namespace {

using namespace zelk::verify_intent;

// Suffixes are matched with their case and their dot: "A.RS" and the bare "rs" have no tag, while
// ".rs" alone has one.
TEST(VerifyIntentScan, LanguageTagsAndSkips) {
  const std::pair<const char*, std::optional<std::string>> tags[] = {
      {"a.rs", "rs"},   {"lib/a.mjs", "js"}, {"app/view.tsx", "tsx"}, {"x.cts", "ts"}, {"Main.java", "java"},
      {"a.jsx", "jsx"}, {"m.go", "go"},      {"r.rb", "rb"},          {"x.c", std::nullopt}, {"rs", std::nullopt}, {".rs", "rs"},
      {"A.RS", std::nullopt}};
  for (const auto& [path, tag] : tags) EXPECT_EQ(lang_ext(path), tag) << path;
  // The path is searched as plain text and not split into directory names, so `rebuild/` is
  // skipped along with `build/`. `src/dist.rs` is kept, as "dist" is part of a file name there.
  const std::pair<const char*, bool> skips[] = {{"web/rebuild/x.ts", true},    {"src/dist.rs", false},
                                                {"a/node_modules/b.js", true}, {".zelk/x.py", true},
                                                {"pkg/vendor/v.go", true},     {"src/main.rs", false}};
  for (const auto& [path, skip] : skips) EXPECT_EQ(is_skippable(path), skip) << path;
}

TEST(VerifyIntentScan, ExportRules) {
  struct Case {
    const char* tag;
    const char* name;
    const char* text;
    bool exported;
  };
  // The Python and Go rows leave the text empty because the name alone decides. The Rust and
  // script rows show that matching goes by line: render is exported by being called on a `pub`
  // line, and y by being the value assigned to x.
  const Case cases[] = {
      {"py", "_cache", "", false},
      {"py", "run", "", true},
      {"go", "render", "", false},
      {"go", "Render", "", true},
      {"go", "Élan", "", true},
      {"go", "élan", "", false},
      {"rs", "render", "fn render() {}\npub fn run() { render() }\n", true},
      {"rs", "render", "fn render() {}\n", false},
      {"rs", "rend", "pub fn render() {}\n", false},
      {"ts", "A", "export type { A, B }\n", true},
      {"ts", "B", "export type { A, B }\n", true},
      {"ts", "x", "export { x as default }\n", false},
      {"ts", "b", "export { a as b }\n", true},
      {"ts", "f", "  export default function f() {}\r\n", true},
      {"ts", "y", "export const x = y;\n", true},
      {"ts", "$q", "export const $q = 1;\n", true},
      {"js", "g", "exports.g = 1;\n", true},  // the text after "export" is split as it stands
      {"java", "Main", "public class Main {}\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_exported(c.tag, c.name, c.text), c.exported) << c.tag << " " << c.name;
}

class VerifyIntentScanRepo : public ::testing::Test {
 protected:
  zelk_test::GitRepo repo;
};

TEST_F(VerifyIntentScanRepo, TreeAndIndexTables) {
  // Only parse and outer may come out of this file: `__init__` starts with two underscores and
  // nested is not at the top level.
  repo.write("a/one.py", "def parse():\n    pass\n\ndef __init__():\n    pass\n\ndef outer():\n    def nested():\n        pass\n");
  repo.write("b/two.py", "def parse():\n    return 2\n");
  // The 0xff byte makes the blob invalid UTF-8, so the whole file is passed over, including its
  // well-formed function.
  repo.write("bin.py", std::string("x = '\xff'\ndef hidden():\n    pass\n"));
  repo.write("build/gen.py", "def generated():\n    pass\n");
  repo.write("notes.txt", "def text(): pass\n");
  repo.git({"add", "."});
  repo.git({"commit", "-qm", "base"});
  auto r = zelk::staged_index::open(repo.root(), std::nullopt);
  ASSERT_TRUE(r);
  auto tree = scan_tree(r->get(), "HEAD");
  ASSERT_TRUE(tree) << tree.error().message;
  std::vector<std::string> names;
  for (const auto& [n, f] : *tree) names.push_back(n);
  // The table is an ordered map, so the names come out sorted and not in file order.
  EXPECT_EQ(names, (std::vector<std::string>{"outer", "parse"}));
  EXPECT_EQ(tree->at("parse").file, "a/one.py");  // the first met in tree order
  EXPECT_EQ(tree->at("parse").start_line, 1u);
  EXPECT_TRUE(tree->at("parse").exported);

  // The index is what counts, not the working file.
  repo.write("b/two.py", "def parse():\n    return 2\n\ndef staged_only():\n    pass\n");
  repo.git({"add", "b/two.py"});
  // Puts the working file back after staging, so staged_only exists in the index and nowhere else.
  repo.write("b/two.py", "def parse():\n    return 2\n");
  auto index = scan_index(r->get());
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->contains("staged_only"));
  EXPECT_FALSE(tree->contains("staged_only"));

  // A well-formed id with no object behind it must give an error and not an empty table, which
  // would look like a repository without symbols.
  EXPECT_FALSE(scan_tree(r->get(), "0000000000000000000000000000000000000001"));
}

}  // namespace
