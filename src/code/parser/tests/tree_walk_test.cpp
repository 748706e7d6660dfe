// The flat walk against tree-sitter's own cursor: the same nodes in the same
// order, with the same depth, positions (bytes and points), kinds and child
// counts, whatever the size of the batches it hands them out in.

#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "code/parser/semantic_parser.hpp"
#include "code/parser/tree_walk.h"
#include "cursor_walk.hpp"
#include "test_support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk::parser::grammar_for;

struct Seen {
  std::uint32_t depth, start_byte, end_byte, child_count;
  TSPoint start_point, end_point;
  TSSymbol symbol;
  bool named;
  TSNode node;
};

std::string describe(const Seen& s) {
  return "depth " + std::to_string(s.depth) + " bytes " + std::to_string(s.start_byte) + ".." +
         std::to_string(s.end_byte) + " at " + std::to_string(s.start_point.row) + ":" +
         std::to_string(s.start_point.column) + ".." + std::to_string(s.end_point.row) + ":" +
         std::to_string(s.end_point.column) + " symbol " + std::to_string(s.symbol) + " children " +
         std::to_string(s.child_count) + (s.named ? " named" : "");
}

Seen seen(TSNode n, std::uint32_t depth) {
  return {depth, ts_node_start_byte(n), ts_node_end_byte(n), ts_node_child_count(n), ts_node_start_point(n),
          ts_node_end_point(n), ts_node_symbol(n), ts_node_is_named(n), n};
}

std::vector<Seen> by_cursor(const TSTree* tree) {
  std::vector<Seen> out;
  zelk::parser::testing::each_node_by_cursor(ts_tree_root_node(tree),
                                             [&](TSNode n, std::uint32_t depth) { out.push_back(seen(n, depth)); });
  return out;
}

struct WalkDelete {
  void operator()(ZelkTreeWalk* w) const { zelk_tree_walk_delete(w); }
};

// What the flat walk hands out, in batches of `capacity`; the node's own
// position fields must agree with what tree-sitter says of the node it carries.
std::vector<Seen> by_walk(const TSTree* tree, std::size_t capacity) {
  std::unique_ptr<ZelkTreeWalk, WalkDelete> walk(zelk_tree_walk_new());
  std::vector<Seen> out;
  if (!walk) return out;
  zelk_tree_walk_start(walk.get(), tree);
  std::vector<ZelkFlatNode> batch(capacity);
  for (std::size_t n; (n = zelk_tree_walk_next(walk.get(), batch.data(), batch.size())) > 0;)
    for (std::size_t i = 0; i < n; ++i) {
      const ZelkFlatNode& f = batch[i];
      Seen s = seen(f.node, f.depth);
      EXPECT_EQ(f.start_byte, s.start_byte) << describe(s);
      EXPECT_EQ(f.end_byte, s.end_byte) << describe(s);
      EXPECT_EQ(f.child_count, s.child_count) << describe(s);
      EXPECT_EQ(f.symbol, s.symbol) << describe(s);
      EXPECT_EQ(f.named, s.named) << describe(s);
      out.push_back(s);
    }
  EXPECT_FALSE(zelk_tree_walk_failed(walk.get()));
  return out;
}

void expect_same_walk(const std::string& source, std::string_view ext, const std::string& label) {
  const auto grammar = grammar_for(ext);
  ASSERT_TRUE(grammar) << label;
  TSParser* parser = ts_parser_new();
  ASSERT_TRUE(ts_parser_set_language(parser, grammar->language)) << label;
  TSTree* tree = ts_parser_parse_string(parser, nullptr, source.data(), static_cast<std::uint32_t>(source.size()));
  ASSERT_NE(tree, nullptr) << label;
  const std::vector<Seen> want = by_cursor(tree);
  // One node at a time, a few at a time (batches ending within runs of
  // siblings and deep inside subtrees), and many at a time.
  for (std::size_t capacity : {1u, 3u, 256u}) {
    const std::vector<Seen> got = by_walk(tree, capacity);
    EXPECT_EQ(got.size(), want.size()) << label << " in batches of " << capacity;
    for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
      const Seen& g = got[i];
      const Seen& w = want[i];
      const bool same = g.depth == w.depth && ts_node_eq(g.node, w.node) && g.start_byte == w.start_byte &&
                        g.end_byte == w.end_byte && g.start_point.row == w.start_point.row &&
                        g.start_point.column == w.start_point.column && g.end_point.row == w.end_point.row &&
                        g.end_point.column == w.end_point.column && g.symbol == w.symbol && g.named == w.named &&
                        g.child_count == w.child_count;
      if (same) continue;
      ADD_FAILURE() << label << " in batches of " << capacity << ", node " << i << "\n walk:   " << describe(g)
                    << "\n cursor: " << describe(w);
      break;
    }
  }
  // Freed by the walk: a copy shares every node, so freeing it frees none
  // (the tree walks the same after), and the tree's own free then frees
  // each node once, the scanner states too (a node freed twice, or left, is
  // what the sanitized build reports).
  std::unique_ptr<ZelkTreeWalk, WalkDelete> freer(zelk_tree_walk_new());
  ASSERT_TRUE(freer) << label;
  zelk_tree_walk_free_tree(freer.get(), ts_tree_copy(tree));
  EXPECT_EQ(by_walk(tree, 256).size(), want.size()) << label << " after its copy was freed";
  zelk_tree_walk_free_tree(freer.get(), tree);
  ts_parser_delete(parser);
}

TEST(TreeWalk, SameNodesAsTheCursorOnEachGrammarsFixture) {
  const char* root = std::getenv("ZELK_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  const stdfs::path dir = stdfs::path(root) / "src/code/parser/tests/fixtures";
  std::size_t files = 0;
  for (const auto& entry : stdfs::directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string().substr(1);
    expect_same_walk(zelk::parser::testing::read_text(entry.path()), ext, entry.path().filename().string());
    ++files;
  }
  EXPECT_GT(files, 0u);
}

// Positions are summed from each child's padding and size: text where the
// padding before a node is long, spans lines, holds multi-byte characters or
// comments (extras, which take no alias), or where a node starts the file
// after white space, must come out where the cursor puts it.
TEST(TreeWalk, PositionsAfterPaddingAsTheCursorHasThem) {
  const struct {
    const char* ext;
    std::string source;
  } cases[] = {
      {"py", "\n\n   \t# lead\n\ndef f(a,\n      b):  # é\n    return [a,\n\n  b]   \n\n\nclass C:\n  x = 'ü' ; y = 1\n"},
      {"py", "def g(:\n  pass\nx = (1,\n"},  // broken: error recovery
      {"c", "  /* a */ int  main ( void )\r\n{\r\n  return /* ż */ 0 ;\r\n}\r\n"},
      {"rs", "\n\n/// doc\nfn f() { let s = \"日本\"; todo!() }\n  impl  T { fn g(&self) {} }"},
      {"ts", "\t\tconst f = (a: number) =>\n  a + 1; // end\nclass K { m() { return `x${1}y`; } }"},
      {"rb", "   module M\n  def f\n    1\n  end\nend"},
      {"go", "\n\npackage p\n\n\nfunc f() {\n\t_ = \"\\t\"\n}\n"},
  };
  for (const auto& c : cases) expect_same_walk(c.source, c.ext, std::string(c.ext) + ": " + c.source.substr(0, 24));
}

}  // namespace
