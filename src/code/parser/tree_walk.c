/* Walks the subtrees of a tree-sitter tree directly, as the tree cursor does
 * step by step: hidden nodes are looked through, aliases and extras are
 * honoured, and positions are summed from paddings and sizes. */

#include "tree_walk.h"

#include <stdlib.h>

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
  SubtreeHeapData **pending;  /* of zelk_tree_walk_free_tree: the nodes to free next */
  size_t pending_cap;
};

#define NO_DEFINITION UINT32_MAX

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

static inline __attribute__((always_inline)) bool push(ZelkTreeWalk *w, Subtree parent, Length position, uint32_t depth) {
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
}

void zelk_tree_walk_start_pruned(ZelkTreeWalk *walk, const TSTree *tree, const uint8_t *kinds, size_t count) {
  zelk_tree_walk_start(walk, tree);
  walk->kinds = kinds;
  walk->kind_count = kinds ? count : 0;
}

bool zelk_tree_walk_failed(const ZelkTreeWalk *walk) { return walk->failed; }

size_t zelk_tree_walk_next(ZelkTreeWalk *w, ZelkFlatNode *out, size_t capacity) {
  const TSTree *tree = w->tree;
  if (capacity == 0 || w->failed || !tree) return 0;
  size_t written = 0;
  if (w->root_pending) {
    w->root_pending = false;
    Child c;
    read_child(tree->root, &c);
    const Length root_position = c.padding;
    emit(&out[written], tree, &tree->root, &c, root_position, 0, 0);
    const bool below = descends(w, &out[written], tree->root);
    ++written;
    if (below && c.child_count > 0 && !push(w, tree->root, root_position, 1)) {
      w->failed = true;
      return 0;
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
    uint32_t index = f->child_index;
    uint32_t structural = f->structural_child_index;
    Length position = f->position;
    bool down = false;
    Subtree next_parent;
    Length next_position;
    uint32_t next_depth = 0;
    while (index < count && written < capacity) {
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
      /* A hidden node with one child, the most common hidden node (a
       * supertype over its one subtype), has its child stand in its place:
       * the child starts where it does, at the same depth (a hidden node adds
       * none), and is its first structural child, so takes its alias there.
       * The hidden node needs no frame of its own, which would be left again
       * right after the child. */
      while (!visible && c.child_count == 1 && c.visible_child_count > 0) {
        const TSSymbol *inner = ts_language_alias_sequence(tree->language, child->ptr->production_id);
        child = ts_subtree_children(*child);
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
          break;
        }
      } else if (c.visible_child_count > 0) {
        down = true;
        next_parent = *child;
        next_position = start;
        next_depth = depth;
        break;
      }
    }
    if (index == count && !down) {
      --w->size;
      continue;
    }
    f->child_index = index;
    f->structural_child_index = structural;
    f->position = position;
    if (down && !push(w, next_parent, next_position, next_depth)) {
      w->failed = true;
      return 0;
    }
  }
  return written;
}

/* The last reference to a node is dropped: it waits to be freed. The memory
 * comes from the runtime's allocator, which ends the process when it has
 * none, as ts_tree_delete's own list would. */
static inline void pend(ZelkTreeWalk *w, size_t *size, SubtreeHeapData *node) {
  if (*size == w->pending_cap) {
    w->pending_cap = w->pending_cap ? w->pending_cap * 2 : 256;
    w->pending = ts_realloc(w->pending, w->pending_cap * sizeof(*w->pending));
  }
  w->pending[(*size)++] = node;
}

void zelk_tree_walk_free_tree(ZelkTreeWalk *w, TSTree *tree) {
  if (!tree) return;
  size_t size = 0;
  if (!tree->root.data.is_inline) {
    SubtreeHeapData *root = (SubtreeHeapData *)tree->root.ptr;
    if (--root->ref_count == 0) pend(w, &size, root);
  }
  while (size > 0) {
    SubtreeHeapData *node = w->pending[--size];
    const uint32_t count = node->child_count;
    if (count > 0) {
      /* A node's children lie just before it, in one block with it. */
      Subtree *children = (Subtree *)node - count;
      for (uint32_t i = 0; i < count; ++i) {
        if (children[i].data.is_inline) continue;
        SubtreeHeapData *child = (SubtreeHeapData *)children[i].ptr;
        if (--child->ref_count == 0) pend(w, &size, child);
      }
      ts_free(children);
    } else {
      if (node->has_external_tokens) ts_external_scanner_state_delete(&node->external_scanner_state);
      ts_free(node);
    }
  }
  ts_language_delete(tree->language);
  ts_free(tree->included_ranges);
  ts_free(tree);
}
