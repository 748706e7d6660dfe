// The flat walk against tree-sitter's own cursor: the same nodes in the same
// order, with the same depth, positions (bytes and points), kinds and child
// counts, whatever the size of the batches it hands them out in.

#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include <algorithm>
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
// An owned walk takes the tree, stops after `limit` batches, and frees the
// tree; a node is read in its batch, and the node before it and its parent,
// which the caller may read until it leaves them, are read again then.
std::vector<Seen> by_walk(TSTree* tree, std::size_t capacity, bool owned = false, std::size_t limit = SIZE_MAX,
                          const std::vector<std::uint8_t>& kinds = {}) {
  std::unique_ptr<ZelkTreeWalk, WalkDelete> walk(zelk_tree_walk_new());
  std::vector<Seen> out;
  if (!walk) return out;
  if (owned)
    zelk_tree_walk_start_owned(walk.get(), tree, kinds.empty() ? nullptr : kinds.data(), kinds.size());
  else
    zelk_tree_walk_start(walk.get(), tree);
  std::vector<ZelkFlatNode> batch(capacity);
  std::vector<Seen> path;
  for (std::size_t n, batches = 0; batches < limit && (n = zelk_tree_walk_next(walk.get(), batch.data(), batch.size())) > 0;
       ++batches)
    for (std::size_t i = 0; i < n; ++i) {
      const ZelkFlatNode& f = batch[i];
      Seen s = seen(f.node, f.depth);
      EXPECT_EQ(f.start_byte, s.start_byte) << describe(s);
      EXPECT_EQ(f.end_byte, s.end_byte) << describe(s);
      EXPECT_EQ(f.child_count, s.child_count) << describe(s);
      EXPECT_EQ(f.symbol, s.symbol) << describe(s);
      EXPECT_EQ(f.named, s.named) << describe(s);
      if (owned && !out.empty()) {
        EXPECT_EQ(describe(seen(out.back().node, out.back().depth)), describe(out.back())) << "read again after";
      }
      if (owned && s.depth > 0 && s.depth <= path.size()) {
        const Seen& parent = path[s.depth - 1];
        EXPECT_EQ(describe(seen(parent.node, parent.depth)), describe(parent)) << "the parent read again";
      }
      path.resize(std::min<std::size_t>(path.size(), s.depth));
      path.push_back(s);
      out.push_back(s);
    }
  EXPECT_FALSE(zelk_tree_walk_failed(walk.get()));
  if (owned) zelk_tree_walk_free_tree(walk.get(), tree);
  return out;
}

// The cursor's nodes against the walk's, the first that differs reported; the
// nodes of another parse of the same text are alike but not the same.
void expect_same_nodes(const std::vector<Seen>& got, const std::vector<Seen>& want, const std::string& label,
                       bool same_tree = true) {
  EXPECT_EQ(got.size(), want.size()) << label;
  for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
    const Seen& g = got[i];
    const Seen& w = want[i];
    const bool same = g.depth == w.depth && (!same_tree || ts_node_eq(g.node, w.node)) &&
                      g.start_byte == w.start_byte && g.end_byte == w.end_byte && g.start_point.row == w.start_point.row &&
                      g.start_point.column == w.start_point.column && g.end_point.row == w.end_point.row &&
                      g.end_point.column == w.end_point.column && g.symbol == w.symbol && g.named == w.named &&
                      g.child_count == w.child_count;
    if (same) continue;
    ADD_FAILURE() << label << ", node " << i << "\n walk:   " << describe(g) << "\n cursor: " << describe(w);
    break;
  }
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
  for (std::size_t capacity : {1u, 3u, 256u})
    expect_same_nodes(by_walk(tree, capacity), want, label + " in batches of " + std::to_string(capacity));
  // Freed by the walk: a copy shares every node, so freeing it frees none
  // (the tree walks the same after), and the tree's own free then frees
  // each node once, the scanner states too (a node freed twice, or left, is
  // what the sanitized build reports).
  std::unique_ptr<ZelkTreeWalk, WalkDelete> freer(zelk_tree_walk_new());
  ASSERT_TRUE(freer) << label;
  zelk_tree_walk_free_tree(freer.get(), ts_tree_copy(tree));
  EXPECT_EQ(by_walk(tree, 256).size(), want.size()) << label << " after its copy was freed";
  // An owned walk over a copy releases nothing either; over a tree of its
  // own it frees each node once, the nodes it went round and, when it stops
  // early, the ones it did not come to as well.
  by_walk(ts_tree_copy(tree), 3, true);
  expect_same_nodes(by_walk(tree, 256), want, label + " after an owned walk of its copy");
  zelk_tree_walk_free_tree(freer.get(), tree);
  const std::uint32_t size = static_cast<std::uint32_t>(source.size());
  auto parse = [&] { return ts_parser_parse_string(parser, nullptr, source.data(), size); };
  for (std::size_t capacity : {1u, 3u, 256u})
    expect_same_nodes(by_walk(parse(), capacity, true), want, label + " owned, in batches of " + std::to_string(capacity),
                      false);
  for (std::size_t limit : {0u, 1u, 4u}) by_walk(parse(), 3, true, limit);
  // An owned walk under way may free another tree with the same walk: each
  // tree's nodes are freed once, what the walk had yet to free among them.
  for (std::size_t before : {1u, 4u, 16u}) {
    std::unique_ptr<ZelkTreeWalk, WalkDelete> walk(zelk_tree_walk_new());
    ASSERT_TRUE(walk) << label;
    TSTree* mine = parse();
    zelk_tree_walk_start_owned(walk.get(), mine, nullptr, 0);
    std::vector<ZelkFlatNode> batch(3);
    for (std::size_t i = 0; i < before; ++i) zelk_tree_walk_next(walk.get(), batch.data(), batch.size());
    zelk_tree_walk_free_tree(walk.get(), parse());
    while (zelk_tree_walk_next(walk.get(), batch.data(), batch.size()) > 0) {
    }
    zelk_tree_walk_free_tree(walk.get(), mine);
  }
  // Pruned below the root's children (no kind holds a definition, the root's
  // aside): the subtrees gone round are freed too, and the root's children
  // are all handed out.
  std::vector<std::uint8_t> kinds(ts_language_symbol_count(ts_parser_language(parser)), ZELK_WALK_NO_DEFINITION_BELOW);
  if (!want.empty() && want[0].symbol < kinds.size()) kinds[want[0].symbol] = 0;
  auto shallow = [](const std::vector<Seen>& nodes) {
    return std::count_if(nodes.begin(), nodes.end(), [](const Seen& n) { return n.depth <= 1; });
  };
  for (std::size_t limit : {std::size_t{1}, SIZE_MAX}) {
    const std::vector<Seen> pruned = by_walk(parse(), 3, true, limit, kinds);
    if (limit == SIZE_MAX) {
      EXPECT_EQ(shallow(pruned), shallow(want)) << label << " pruned";
    }
  }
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
