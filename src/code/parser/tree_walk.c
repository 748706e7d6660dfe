/* Walks the subtrees of a tree-sitter tree directly, as the tree cursor does
 * step by step: hidden nodes are looked through, aliases and extras are
 * honoured, and positions are summed from paddings and sizes. */

#include "tree_walk.h"

#include <stdlib.h>
#include <string.h>

#include "alloc.h"
#include "language.h"
#include "length.h"
#include "subtree.h"
#include "tree.h"

typedef struct {
  /* The parent's children and their count, kept here: the walk comes back
   * to a frame after the subtree of a child, by when the parent's own
   * memory may have left the cache. */
  const Subtree *children;
  uint32_t count;
  const TSSymbol *alias_sequence;
  Length position; /* where the previous child ends (the parent's start before the first) */
  uint32_t child_index;
  uint32_t structural_child_index;
  uint32_t depth; /* of the visible nodes among the children */
  bool freeing;   /* the parent's last reference was dropped: its children are released */
} Frame;

struct ZelkTreeWalk {
  const TSTree *tree;
  Frame *stack;
  size_t size, cap;
  bool root_pending;
  bool failed;
  const uint8_t *kinds; /* of a pruned walk, else NULL */
  size_t kind_count;
  uint32_t definition_depth; /* of the outermost definition on the path, or NO_DEFINITION */
  bool owned; /* the walk releases the tree's nodes as it goes */
  SubtreeHeapData **pending;  /* nodes whose last reference was dropped, their children not yet released */
  size_t pending_size, pending_cap;
  void **blocks; /* of an owned walk: memory of released nodes, freed once the caller is done with them */
  size_t block_count, block_cap;
  size_t blocks_freed; /* the blocks before are freed */
  void *root_block;
  /* The subtrees of the root's children the walk has left, each as where its
   * blocks end and the number of the node handed out after it: once that
   * node's batch is behind the caller, so is the subtree. */
  struct Done {
    size_t blocks_end;
    uint64_t next_node;
  } *done;
  size_t done_head, done_size, done_cap;
  size_t done_mark; /* where the blocks of the root's child under way begin */
  uint64_t handed;  /* nodes handed out by the calls before */
};

#define NO_DEFINITION UINT32_MAX

/* The last reference to a node is dropped: it waits to be freed, its children
 * to be released. The memory comes from the runtime's allocator, which ends
 * the process when it has none, as ts_tree_delete's own list would. */
static inline void pend(ZelkTreeWalk *w, SubtreeHeapData *node) {
  if (w->pending_size == w->pending_cap) {
    w->pending_cap = w->pending_cap ? w->pending_cap * 2 : 256;
    w->pending = ts_realloc(w->pending, w->pending_cap * sizeof(*w->pending));
  }
  w->pending[w->pending_size++] = node;
}

/* Memory of a released node, whose children are already taken care of. */
static inline void keep_block(ZelkTreeWalk *w, void *block) {
  if (w->block_count == w->block_cap) {
    w->block_cap = w->block_cap ? w->block_cap * 2 : 1024;
    w->blocks = ts_realloc(w->blocks, w->block_cap * sizeof(*w->blocks));
  }
  w->blocks[w->block_count++] = block;
}

static void finish_root_child(ZelkTreeWalk *w, uint64_t next_node) {
  if (w->block_count == w->done_mark) return;
  if (w->done_size == w->done_cap) {
    w->done_cap = w->done_cap ? w->done_cap * 2 : 64;
    w->done = ts_realloc(w->done, w->done_cap * sizeof(*w->done));
  }
  w->done[w->done_size].blocks_end = w->block_count;
  w->done[w->done_size].next_node = next_node;
  w->done_size++;
  w->done_mark = w->block_count;
}

/* The blocks the allocator is handed back: it reads the word before each,
 * asked for a few blocks ahead so that those arrive while the ones before
 * are freed. */
#define FREE_AHEAD 16

static void free_blocks(ZelkTreeWalk *w, size_t end) {
  for (size_t i = w->blocks_freed; i < end; ++i) {
    if (i + FREE_AHEAD < end) __builtin_prefetch((const char *)w->blocks[i + FREE_AHEAD] - sizeof(size_t));
    ts_free(w->blocks[i]);
  }
  w->blocks_freed = end;
}

/* The blocks freed are dropped from the front of the list once they are at
 * least half of it, so that the list holds about the blocks of the root's
 * child under way rather than every block of the file. */
static void compact_blocks(ZelkTreeWalk *w) {
  const size_t freed = w->blocks_freed;
  if (freed < 1024 || freed < w->block_count / 2) return;
  memmove(w->blocks, w->blocks + freed, (w->block_count - freed) * sizeof(*w->blocks));
  w->block_count -= freed;
  w->done_mark -= freed;
  for (size_t k = w->done_head; k < w->done_size; ++k) w->done[k].blocks_end -= freed;
  w->blocks_freed = 0;
  if (w->done_head == w->done_size) w->done_head = w->done_size = 0;
}

/* Drops one reference to a subtree; whether it was the last. An inline
 * subtree owns no memory. */
static inline bool drop(Subtree s) {
  if (s.data.is_inline) return false;
  SubtreeHeapData *h = (SubtreeHeapData *)s.ptr;
  return --h->ref_count == 0;
}

/* A released node the walk does not go below: a leaf is freed with the other
 * blocks, read now while it is in cache; the subtree of any other waits for
 * the free of the tree. */
static inline void retire(ZelkTreeWalk *w, Subtree s) {
  SubtreeHeapData *h = (SubtreeHeapData *)s.ptr;
  if (h->child_count > 0) {
    pend(w, h);
    return;
  }
  if (h->has_external_tokens && h->external_scanner_state.length > sizeof(h->external_scanner_state.short_data))
    keep_block(w, h->external_scanner_state.long_data);
  keep_block(w, h);
}

/* What the walk reads of one child, each field read once whichever of the
 * two forms (inline or on the heap) the child takes. */
typedef struct {
  Length padding;
  Length size;
  uint32_t child_count;
  uint32_t visible_child_count;
  TSSymbol symbol;
  bool visible, named, extra;
} Child;

static inline __attribute__((always_inline)) void read_child(Subtree s, Child *c) {
  if (s.data.is_inline) {
    c->padding.bytes = s.data.padding_bytes;
    c->padding.extent.row = s.data.padding_rows;
    c->padding.extent.column = s.data.padding_columns;
    c->size.bytes = s.data.size_bytes;
    c->size.extent.row = 0;
    c->size.extent.column = s.data.size_bytes;
    c->child_count = 0;
    c->visible_child_count = 0;
    c->symbol = s.data.symbol;
    c->visible = s.data.visible;
    c->named = s.data.named;
    c->extra = s.data.extra;
  } else {
    const SubtreeHeapData *h = s.ptr;
    c->padding = h->padding;
    c->size = h->size;
    c->child_count = h->child_count;
    c->visible_child_count = h->child_count ? h->visible_child_count : 0;
    c->symbol = h->symbol;
    c->visible = h->visible;
    c->named = h->named;
    c->extra = h->extra;
  }
}

/* length_add without a branch on the row. */
static inline Length add(Length a, Length b) {
  Length r;
  r.bytes = a.bytes + b.bytes;
  r.extent.row = a.extent.row + b.extent.row;
  r.extent.column = (b.extent.row > 0 ? 0 : a.extent.column) + b.extent.column;
  return r;
}

static inline TSSymbol public_symbol(const TSLanguage *lang, TSSymbol symbol) {
  return symbol == ts_builtin_sym_error ? symbol : lang->public_symbol_map[symbol];
}

/* Whether the walk goes below the node it hands out as `node`. */
static inline bool descends(ZelkTreeWalk *w, const ZelkFlatNode *node, Subtree subtree) {
  if (!w->kinds) return true;
  if (node->depth <= w->definition_depth) w->definition_depth = NO_DEFINITION;
  if (w->definition_depth != NO_DEFINITION || !node->named || node->symbol >= w->kind_count) return true;
  const uint8_t k = w->kinds[node->symbol];
  if (k & ZELK_WALK_DEFINITION) {
    w->definition_depth = node->depth;
    return true;
  }
  return !(k & ZELK_WALK_NO_DEFINITION_BELOW) || ts_subtree_error_cost(subtree) != 0;
}

static inline __attribute__((always_inline)) void emit(ZelkFlatNode *out, const TSTree *tree, const Subtree *subtree,
                                                       const Child *c, Length position, TSSymbol alias,
                                                       uint32_t depth) {
  const TSLanguage *lang = tree->language;
  out->node.context[0] = position.bytes;
  out->node.context[1] = position.extent.row;
  out->node.context[2] = position.extent.column;
  out->node.context[3] = alias;
  out->node.id = subtree;
  out->node.tree = tree;
  out->depth = depth;
  out->start_byte = position.bytes;
  out->end_byte = position.bytes + c->size.bytes;
  out->child_count = c->visible_child_count;
  out->symbol = public_symbol(lang, alias ? alias : c->symbol);
  out->named = alias ? ts_language_symbol_metadata(lang, alias).named : c->named;
}

/* How many children ahead of the one handed out the walk asks the memory for.
 * The children of a node lie apart on the heap, and reading each only when
 * the walk comes to it waits on the memory once per node; asked for a few
 * ahead, they arrive while the caller is busy with the ones before. */
#define PREFETCH_AHEAD 12

static inline void prefetch_child(const Subtree *child) {
  if (!child->data.is_inline) __builtin_prefetch(child->ptr);
}

static inline __attribute__((always_inline)) bool push(ZelkTreeWalk *w, Subtree parent, Length position, uint32_t depth,
                                                       bool freeing) {
  if (w->size == w->cap) {
    size_t grown = w->cap ? w->cap * 2 : 64;
    Frame *next = realloc(w->stack, grown * sizeof(Frame));
    if (!next) return false;
    w->stack = next;
    w->cap = grown;
  }
  Frame *f = &w->stack[w->size++];
  f->alias_sequence = ts_language_alias_sequence(w->tree->language, parent.ptr->production_id);
  f->position = position;
  f->child_index = 0;
  f->structural_child_index = 0;
  f->depth = depth;
  f->freeing = freeing;
  const Subtree *children = ts_subtree_children(parent);
  const uint32_t count = parent.ptr->child_count;
  f->children = children;
  f->count = count;
  for (uint32_t i = 0; i < count && i < PREFETCH_AHEAD; ++i) prefetch_child(&children[i]);
  return true;
}

ZelkTreeWalk *zelk_tree_walk_new(void) { return calloc(1, sizeof(ZelkTreeWalk)); }

void zelk_tree_walk_delete(ZelkTreeWalk *walk) {
  if (!walk) return;
  free(walk->stack);
  ts_free(walk->pending);
  ts_free(walk->blocks);
  ts_free(walk->done);
  free(walk);
}

void zelk_tree_walk_start(ZelkTreeWalk *walk, const TSTree *tree) {
  walk->tree = tree;
  walk->size = 0;
  walk->root_pending = true;
  walk->failed = false;
  walk->kinds = NULL;
  walk->kind_count = 0;
  walk->definition_depth = NO_DEFINITION;
  walk->owned = false;
}

void zelk_tree_walk_start_owned(ZelkTreeWalk *walk, TSTree *tree, const uint8_t *kinds, size_t count) {
  zelk_tree_walk_start(walk, tree);
  walk->kinds = kinds;
  walk->kind_count = kinds ? count : 0;
  walk->owned = true;
  walk->pending_size = 0;
  walk->block_count = 0;
  walk->blocks_freed = 0;
  walk->root_block = NULL;
  walk->done_head = walk->done_size = 0;
  walk->done_mark = 0;
  walk->handed = 0;
}

bool zelk_tree_walk_failed(const ZelkTreeWalk *walk) { return walk->failed; }

size_t zelk_tree_walk_next(ZelkTreeWalk *w, ZelkFlatNode *out, size_t capacity) {
  const TSTree *tree = w->tree;
  if (capacity == 0 || w->failed || !tree) return 0;
  /* The caller is done with the nodes of the calls before: the subtrees left
   * by then are freed while their memory is still near. */
  if (w->owned) {
    size_t end = w->blocks_freed;
    while (w->done_head < w->done_size && w->done[w->done_head].next_node < w->handed)
      end = w->done[w->done_head++].blocks_end;
    if (end > w->blocks_freed) free_blocks(w, end);
    compact_blocks(w);
  }
  size_t written = 0;
  if (w->root_pending) {
    w->root_pending = false;
    Child c;
    read_child(tree->root, &c);
    const Length root_position = c.padding;
    emit(&out[written], tree, &tree->root, &c, root_position, 0, 0);
    const bool below = descends(w, &out[written], tree->root);
    ++written;
    const bool freeing = w->owned && drop(tree->root);
    if (below && c.child_count > 0) {
      if (!push(w, tree->root, root_position, 1, freeing)) {
        if (freeing) pend(w, (SubtreeHeapData *)tree->root.ptr);
        w->failed = true;
        return 0;
      }
      if (freeing) w->root_block = (void *)ts_subtree_children(tree->root);
    } else if (freeing) {
      retire(w, tree->root);
    }
  }
  /* The children of the frame on top, one after the other, with the frame's
   * state held in locals until the walk goes down or the batch is full. */
  while (w->size > 0 && written < capacity) {
    Frame *f = &w->stack[w->size - 1];
    const uint32_t count = f->count;
    const Subtree *children = f->children;
    const TSSymbol *aliases = f->alias_sequence;
    const uint32_t depth = f->depth;
    const bool freeing = f->freeing;
    uint32_t index = f->child_index;
    uint32_t structural = f->structural_child_index;
    Length position = f->position;
    bool down = false;
    Subtree next_parent;
    Length next_position;
    uint32_t next_depth = 0;
    bool next_freeing = false;
    const bool at_root = w->owned && w->size == 1;
    while (index < count && written < capacity) {
      if (at_root) finish_root_child(w, w->handed + written);
      const Subtree *child = &children[index];
      if (index + PREFETCH_AHEAD < count) prefetch_child(&children[index + PREFETCH_AHEAD]);
      Child c;
      read_child(*child, &c);
      /* The first child's padding is the parent's own. */
      const Length start = index > 0 ? add(position, c.padding) : position;
      bool visible = c.visible;
      TSSymbol alias = 0;
      if (!c.extra) {
        if (aliases) {
          alias = aliases[structural];
          visible |= alias != 0;
        }
        structural++;
      }
      position = add(start, c.size);
      index++;
      /* Released top-down, as ts_tree_delete would: a child loses its
       * reference only with the parent's last, and a subtree shared with
       * another parent is left to the last of them. */
      bool released = freeing && drop(*child);
      /* A hidden node with one child, the most common hidden node (a
       * supertype over its one subtype), has its child stand in its place:
       * the child starts where it does, at the same depth (a hidden node adds
       * none), and is its first structural child, so takes its alias there.
       * The hidden node needs no frame of its own, which would be left again
       * right after the child. */
      while (!visible && c.child_count == 1 && c.visible_child_count > 0) {
        const TSSymbol *inner = ts_language_alias_sequence(tree->language, child->ptr->production_id);
        const Subtree *only = ts_subtree_children(*child);
        if (released) keep_block(w, (void *)only);
        child = only;
        released = released && drop(*child);
        read_child(*child, &c);
        visible = c.visible;
        alias = 0;
        if (!c.extra && inner) {
          alias = inner[0];
          visible |= alias != 0;
        }
      }
      if (visible) {
        emit(&out[written], tree, child, &c, start, alias, depth);
        const bool below = descends(w, &out[written], *child);
        ++written;
        if (below && c.child_count > 0) {
          down = true;
          next_parent = *child;
          next_position = start;
          next_depth = depth + 1;
          next_freeing = released;
          break;
        }
      } else if (c.visible_child_count > 0) {
        down = true;
        next_parent = *child;
        next_position = start;
        next_depth = depth;
        next_freeing = released;
        break;
      }
      if (released) retire(w, *child);
    }
    if (index == count && !down) {
      --w->size;
      continue;
    }
    f->child_index = index;
    f->structural_child_index = structural;
    f->position = position;
    if (down) {
      if (!push(w, next_parent, next_position, next_depth, next_freeing)) {
        if (next_freeing) pend(w, (SubtreeHeapData *)next_parent.ptr);
        w->failed = true;
        return 0;
      }
      if (next_freeing) keep_block(w, (void *)ts_subtree_children(next_parent));
    }
  }
  w->handed += written;
  return written;
}

/* Frees what an owned walk has released, after releasing what it has not
 * come to: the rest of the children of each frame on its path, or the whole
 * tree when it never started. */
static void free_released(ZelkTreeWalk *w, TSTree *tree) {
  if (w->root_pending) {
    w->root_pending = false;
    if (drop(tree->root)) retire(w, tree->root);
  }
  for (size_t i = 0; i < w->size; ++i) {
    const Frame *f = &w->stack[i];
    if (!f->freeing) continue;
    for (uint32_t k = f->child_index; k < f->count; ++k)
      if (drop(f->children[k])) retire(w, f->children[k]);
  }
  w->size = 0;
  free_blocks(w, w->block_count);
  ts_free(w->root_block);
  w->root_block = NULL;
  w->block_count = w->blocks_freed = 0;
  w->done_head = w->done_size = 0;
  w->owned = false;
}

void zelk_tree_walk_free_tree(ZelkTreeWalk *w, TSTree *tree) {
  if (!tree) return;
  /* Another tree's free leaves what an owned walk under way has pending. */
  size_t base = 0;
  if (w->owned && w->tree == tree) {
    free_released(w, tree);
  } else {
    base = w->pending_size;
    if (!tree->root.data.is_inline) {
      SubtreeHeapData *root = (SubtreeHeapData *)tree->root.ptr;
      if (--root->ref_count == 0) pend(w, root);
    }
  }
  while (w->pending_size > base) {
    SubtreeHeapData *node = w->pending[--w->pending_size];
    const uint32_t count = node->child_count;
    if (count > 0) {
      /* A node's children lie just before it, in one block with it. */
      Subtree *children = (Subtree *)node - count;
      for (uint32_t i = 0; i < count; ++i) {
        if (children[i].data.is_inline) continue;
        SubtreeHeapData *child = (SubtreeHeapData *)children[i].ptr;
        if (--child->ref_count == 0) pend(w, child);
      }
      ts_free(children);
    } else {
      if (node->has_external_tokens) ts_external_scanner_state_delete(&node->external_scanner_state);
      ts_free(node);
    }
  }
  if (w->tree == tree) w->tree = NULL;
  ts_language_delete(tree->language);
  ts_free(tree->included_ranges);
  ts_free(tree);
}
