#pragma once

#include <cstddef>

// The memory tree-sitter takes for one large parse, kept apart from the
// heap and given back whole when the parse is done with.
//
// A parse of a large file makes hundreds of thousands of small blocks
// (subtrees, their child lists, stack nodes) that live until its tree is
// freed. In the heap they are carved out and coalesced one by one, and when
// they are freed the room stays with the thread's heap until a trim walks
// every heap of the process to hand it back page by page. In the arena a
// block is cut from the top of a range of address space the thread reserved
// for itself, or taken from a list of freed blocks of its size. Once the
// parse is over, a page none of whose blocks is alive goes back as the tree
// is freed, and the whole range goes back in one call once nothing in it is
// alive.
//
// tree-sitter's allocator is the arena's from the start of the process: a
// block asked for on a thread inside a Scope comes from the thread's arena,
// every other block from the heap, and each block is freed or grown where
// it came from, whichever thread frees it. A block of an arena freed on
// another thread is not reused: its room comes back at the arena's release.
namespace zelk::parser::parse_arena {

// While it lives, with `on`, the blocks tree-sitter asks for on this thread
// come from the thread's arena (reserved on first use; without it, or once
// it is full, from the heap). Scopes nest; the innermost holds.
class Scope {
 public:
  explicit Scope(bool on);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  bool was_;
};

// When no block of this thread's arena is alive, hands its pages back and
// starts it again from its beginning; whether it did (true without an arena).
bool release();

// Releases this thread's arena and gives its address space back, as a thread
// that parses no more does; an arena with a block alive is kept.
void close();

// This thread's arena: the blocks of it alive, and the bytes cut from it
// since its last release.
std::size_t live_blocks();
std::size_t bytes_used();

}  // namespace zelk::parser::parse_arena
