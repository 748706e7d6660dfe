/* Walks the subtrees of a tree-sitter tree directly, as the tree cursor does
 * step by step: hidden nodes are looked through, aliases and extras are
 * honoured, and positions are summed from paddings and sizes. */

#include "tree_walk.h"

#include <stdlib.h>

#include "language.h"
#include "length.h"
#include "subtree.h"
#include "tree.h"

typedef struct {
  Subtree parent;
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
};

#define NO_DEFINITION UINT32_MAX

/* Whether the walk goes below the node it hands out as `node`. */
static bool descends(ZelkTreeWalk *w, const ZelkFlatNode *node, const Subtree *subtree) {
  if (!w->kinds) return true;
  if (node->depth <= w->definition_depth) w->definition_depth = NO_DEFINITION;
  if (w->definition_depth != NO_DEFINITION || !node->named || node->symbol >= w->kind_count) return true;
  const uint8_t k = w->kinds[node->symbol];
  if (k & ZELK_WALK_DEFINITION) {
    w->definition_depth = node->depth;
    return true;
  }
  return !(k & ZELK_WALK_NO_DEFINITION_BELOW) || ts_subtree_error_cost(*subtree) != 0;
}

static inline __attribute__((always_inline)) ZelkFlatNode flat(const TSTree *tree, const Subtree *subtree, Length position, TSSymbol alias,
                         uint32_t depth) {
  const TSLanguage *lang = tree->language;
  ZelkFlatNode out;
  out.node = ts_node_new(tree, subtree, position, alias);
  out.depth = depth;
  out.start_byte = position.bytes;
  out.end_byte = position.bytes + ts_subtree_size(*subtree).bytes;
  out.child_count = ts_subtree_child_count(*subtree) > 0 ? subtree->ptr->visible_child_count : 0;
  out.symbol = ts_language_public_symbol(lang, alias ? alias : ts_subtree_symbol(*subtree));
  out.named = alias ? ts_language_symbol_metadata(lang, alias).named : ts_subtree_named(*subtree);
  return out;
}

/* How many children ahead of the one handed out the walk asks the memory for.
 * The children of a node lie apart on the heap, and reading each only when
 * the walk comes to it waits on the memory once per node; asked for a few
 * ahead, they arrive while the walk is busy with the ones before. */
#define PREFETCH_AHEAD 12

static inline void prefetch_child(const Subtree *child) {
  if (!child->data.is_inline) __builtin_prefetch(child->ptr);
}

static inline __attribute__((always_inline)) bool push(ZelkTreeWalk *w, const Subtree *parent, Length position, uint32_t depth) {
  if (w->size == w->cap) {
    size_t grown = w->cap ? w->cap * 2 : 64;
    Frame *next = realloc(w->stack, grown * sizeof(Frame));
    if (!next) return false;
    w->stack = next;
    w->cap = grown;
  }
  Frame *f = &w->stack[w->size++];
  f->parent = *parent;
  f->alias_sequence = ts_language_alias_sequence(w->tree->language, parent->ptr->production_id);
  f->position = position;
  f->child_index = 0;
  f->structural_child_index = 0;
  f->depth = depth;
  const Subtree *children = ts_subtree_children(*parent);
  const uint32_t count = parent->ptr->child_count;
  for (uint32_t i = 0; i < count && i < PREFETCH_AHEAD; ++i) prefetch_child(&children[i]);
  return true;
}

ZelkTreeWalk *zelk_tree_walk_new(void) { return calloc(1, sizeof(ZelkTreeWalk)); }

void zelk_tree_walk_delete(ZelkTreeWalk *walk) {
  if (!walk) return;
  free(walk->stack);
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
    const Length root_position = ts_subtree_padding(tree->root);
    out[written] = flat(tree, &tree->root, root_position, 0, 0);
    const bool below = descends(w, &out[written], &tree->root);
    ++written;
    if (below && ts_subtree_child_count(tree->root) > 0 && !push(w, &tree->root, root_position, 1)) {
      w->failed = true;
      return 0;
    }
  }
  while (w->size > 0 && written < capacity) {
    Frame *f = &w->stack[w->size - 1];
    const uint32_t count = f->parent.ptr->child_count;
    if (f->child_index == count) {
      --w->size;
      continue;
    }
    const Subtree *children = ts_subtree_children(f->parent);
    const Subtree *child = &children[f->child_index];
    if (f->child_index + PREFETCH_AHEAD < count) prefetch_child(&children[f->child_index + PREFETCH_AHEAD]);
    /* The first child's padding is the parent's own. */
    const Length position = f->child_index > 0 ? length_add(f->position, ts_subtree_padding(*child)) : f->position;
    bool visible = ts_subtree_visible(*child);
    TSSymbol alias = 0;
    if (!ts_subtree_extra(*child)) {
      if (f->alias_sequence) {
        alias = f->alias_sequence[f->structural_child_index];
        visible |= alias != 0;
      }
      f->structural_child_index++;
    }
    f->position = length_add(position, ts_subtree_size(*child));
    f->child_index++;
    const uint32_t depth = f->depth;
    if (visible) {
      out[written] = flat(tree, child, position, alias, depth);
      const bool below = descends(w, &out[written], child);
      ++written;
      if (below && ts_subtree_child_count(*child) > 0 && !push(w, child, position, depth + 1)) {
        w->failed = true;
        return 0;
      }
    } else if (ts_subtree_visible_child_count(*child) > 0) {
      if (!push(w, child, position, depth)) {
        w->failed = true;
        return 0;
      }
    }
  }
  return written;
}
