// Symbol restore in a real repository: the text put back (keyword, doc
// comment, imports, neighbour), the line reported, the staging, and refusals.

#include <gtest/gtest.h>

#include "guard/staged_index/staged_index.hpp"
#include "guard/verify_intent/restore.hpp"
#include "zelk_test/support.hpp"

namespace {

using namespace zelk::verify_intent;

// One file in its committed and its current state, the symbol to bring back, and the exact result
// expected.
struct Case {
  const char* name;
  std::string file, baseline, current, symbol;
  std::string want;  // the file afterwards
  // The earlier neighbour the text was placed after, or nullopt when no such neighbour is left in
  // the file.
  std::optional<std::string> anchor;
  std::size_t line;
  // Listed in baseline order, while in the file the later one ends up on top: `import os`, `import
  // json` here, but json above os in e.py.
  std::vector<std::string> imports;
};

// The rows also fix what must not come along. A line that merely ends in "export", such as
// `reexport`, is not taken as the symbol's keyword, and in d.py the baseline's `from sys import
// argv` stays out because the restored function has no use for it.
TEST(VerifyIntentRestore, PutsTheSymbolBack) {
  const Case cases[] = {
      {"keyword and no trailing newline", "a.js", "reexport\nfunction add(a, b) {\n  return a + b;\n}\n", "let q = 2;",
       "add", "let q = 2;\n\nfunction add(a, b) {\n  return a + b;\n}\n\n", std::nullopt, 2, {}},
      {"block comment and export into an empty file", "b.ts",
       "/**\n * Adds.\n */\nexport function add(a: number) {\n  return a;\n}\n", "", "add",
       "\n\n/**\n * Adds.\n */\nexport function add(a: number) {\n  return a;\n}\n\n", std::nullopt, 1, {}},
      {"export default", "c.ts", "export default function f() {\n  return 1;\n}\n", "const z = 1;\n", "f",
       "const z = 1;\n\nexport default function f() {\n  return 1;\n}\n\n", std::nullopt, 2, {}},
      {"python after its neighbour, imports present", "d.py",
       "import os\nfrom sys import argv\n\ndef first():\n    pass\n\ndef second():\n    return os.getcwd()\n\n"
       "def third():\n    pass\n",
       "import os\n\ndef first():\n    pass\n\ndef third():\n    pass\n", "second",
       "import os\n\ndef first():\n    pass\n\ndef second():\n    return os.getcwd()\n\ndef third():\n    pass\n",
       "first", 5, {}},
      {"python import carried", "e.py", "import os\nimport json\n\ndef load():\n    return json.loads(os.sep)\n",
       "x = 1\n", "load", "import json\nimport os\nx = 1\n\ndef load():\n    return json.loads(os.sep)\n\n",
       std::nullopt, 4, {"import os", "import json"}},
      {"rust doc comment ending in a bare ///", "f.rs",
       "use std::io;\n\n/// Reads.\n///\npub(crate) fn read_all() -> io::Result<()> {\n    Ok(())\n}\n",
       "fn other() {}\n", "read_all",
       "use std::io;\nfn other() {}\n\n/// Reads.\n///\npub(crate) fn read_all() -> io::Result<()> {\n    Ok(())\n}\n\n",
       std::nullopt, 3, {"use std::io;"}},
      {"rust doc comment ending in text is left", "g.rs", "/// Reads all.\npub fn read() {}\n", "", "read",
       "\n\npub fn read() {}\n\n", std::nullopt, 1, {}},
  };
  for (const auto& c : cases) {
    // A fresh repository for each row keeps one restore's staged file out of the next row's check.
    zelk_test::GitRepo repo;
    repo.write(c.file, c.baseline);
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "base"});
    // Overwrites only the working file; HEAD and the index still hold the baseline, so the symbol
    // is missing only from the working file.
    repo.write(c.file, c.current);
    auto r = zelk::staged_index::open(repo.root(), std::nullopt);
    ASSERT_TRUE(r);
    // The table comes from the committed tree, where the symbol still exists; a scan of the
    // current text would not find it.
    auto table = scan_tree(r->get(), "HEAD");
    ASSERT_TRUE(table && table->contains(c.symbol)) << c.name;
    auto done = restore_symbol(r->get(), repo.root(), "HEAD", *table, c.symbol);
    ASSERT_TRUE(done) << c.name << ": " << done.error().message;
    EXPECT_EQ(zelk_test::read_text(repo.root() / c.file), c.want) << c.name;
    EXPECT_EQ(done->anchor, c.anchor) << c.name;
    EXPECT_EQ(done->line, c.line) << c.name;
    EXPECT_EQ(done->imports, c.imports) << c.name;
    // Staged: the index holds the written file.
    EXPECT_EQ(repo.git({"diff", "--name-only"}), "") << c.name;
  }
}

TEST(VerifyIntentRestore, Refusals) {
  zelk_test::GitRepo repo;
  repo.write("m.ts", "export function keep() { return 1; }\nexport class Box {\n  run() { return 2; }\n}\n");
  repo.write("gone.ts", "export function lost() {}\n");
  repo.git({"add", "."});
  repo.git({"commit", "-qm", "base"});
  // The top-level function is gone, but its name lives on as a method of Box, which is enough for
  // the restore to refuse.
  repo.write("m.ts", "export class Box {\n  keep() { return 2; }\n}\n");
  // Removed from the working tree only, so the symbol is still in the baseline table but there is
  // no file to put it into.
  std::filesystem::remove(repo.root() / "gone.ts");
  auto r = zelk::staged_index::open(repo.root(), std::nullopt);
  ASSERT_TRUE(r);
  auto table = scan_tree(r->get(), "HEAD");
  ASSERT_TRUE(table);
  const std::pair<const char*, std::string> cases[] = {
      {"never", "never is not in the approved baseline — nothing to restore from."},
      {"keep", "keep is already present in m.ts."},  // even as a method
      {"lost", "could not read gone.ts: "},
  };
  for (const auto& [symbol, message] : cases) {
    auto done = restore_symbol(r->get(), repo.root(), "HEAD", *table, symbol);
    ASSERT_FALSE(done) << symbol;
    // Only the start is compared, because the message for gone.ts goes on with the cause of the
    // failed read.
    EXPECT_TRUE(done.error().message.starts_with(message)) << done.error().message;
  }
  // A refusal must leave the working tree as it was: m.ts keeps its bytes and gone.ts is not
  // created again.
  EXPECT_EQ(zelk_test::read_text(repo.root() / "m.ts"), "export class Box {\n  keep() { return 2; }\n}\n");
  EXPECT_FALSE(std::filesystem::exists(repo.root() / "gone.ts"));
  // A directory on the way that is a link (here to outside the tree) is not written through.
  zelk_test::TempDir outside;
  repo.write("lib/deep.ts", "export function deep() { return 3; }\n");
  repo.git({"add", "."});
  repo.git({"commit", "-qm", "deep"});
  // Scanned anew because the earlier table was built before this commit and does not know `deep`.
  auto with_deep = scan_tree(r->get(), "HEAD");
  ASSERT_TRUE(with_deep);
  std::filesystem::remove_all(repo.root() / "lib");
  zelk_test::write_text(outside / "deep.ts", "// outside\n");
  // From here on lib/deep.ts leads to a real, readable file outside the repository, so the refusal
  // has to come from the path check and not from a missing file.
  std::filesystem::create_directory_symlink(outside.path(), repo.root() / "lib");
  auto linked = restore_symbol(r->get(), repo.root(), "HEAD", *with_deep, "deep");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message, "lib/deep.ts is not a path inside the working tree.");
  EXPECT_EQ(zelk_test::read_text(outside / "deep.ts"), "// outside\n");

  // `keep` is still present in m.ts, yet the message is about the baseline: an unreachable
  // revision is reported ahead of the "already present" refusal.
  auto bad = restore_symbol(r->get(), repo.root(), "0123456789abcdef0123456789abcdef01234567", *table, "keep");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("baseline 0123456789abcdef0123456789abcdef01234567 is not reachable: "));
}

}  // namespace
