#pragma once
// Tree-sitter's own cursor walk of a whole tree, the judge the parser's
// faster walks are held to.

#include <tree_sitter/api.h>

#include <cstdint>

namespace zelk::parser::testing {

// Calls `visit(node, depth)` for every node of the tree below `root` (itself
// included, at depth 0) in document order, parents before their children.
template <class Visit>
void each_node_by_cursor(TSNode root, Visit&& visit) {
  TSTreeCursor c = ts_tree_cursor_new(root);
  for (std::uint32_t depth = 0;;) {
    visit(ts_tree_cursor_current_node(&c), depth);
    if (ts_tree_cursor_goto_first_child(&c)) {
      ++depth;
      continue;
    }
    bool done = false;
    while (!ts_tree_cursor_goto_next_sibling(&c)) {
      if (!ts_tree_cursor_goto_parent(&c)) {
        done = true;
        break;
      }
      --depth;
    }
    if (done) break;
  }
  ts_tree_cursor_delete(&c);
}

}  // namespace zelk::parser::testing
