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
  Length position; /* of the next child */
  uint32_t child_index;
  uint32_t structural_child_index;
  uint32_t depth; /* of the visible nodes among the children */
} Frame;

size_t zelk_tree_node_count(const TSTree *tree) {
  return 1 + ts_subtree_visible_descendant_count(tree->root);
}

static ZelkFlatNode flat(const TSTree *tree, const Subtree *subtree, Length position, TSSymbol alias,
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

static bool push(Frame **stack, size_t *size, size_t *cap, Frame **heap, const TSLanguage *lang,
                 const Subtree *parent, Length position, uint32_t depth) {
  if (*size == *cap) {
    size_t grown = *cap * 2;
    Frame *next = realloc(*heap, grown * sizeof(Frame));
    if (!next) return false;
    if (!*heap) {
      for (size_t i = 0; i < *size; ++i) next[i] = (*stack)[i];
    }
    *heap = next;
    *stack = next;
    *cap = grown;
  }
  Frame *f = &(*stack)[(*size)++];
  f->parent = *parent;
  f->alias_sequence = ts_language_alias_sequence(lang, parent->ptr->production_id);
  f->position = position;
  f->child_index = 0;
  f->structural_child_index = 0;
  f->depth = depth;
  return true;
}

size_t zelk_flatten_tree(const TSTree *tree, ZelkFlatNode *out, size_t capacity) {
  const TSLanguage *lang = tree->language;
  if (capacity == 0) return 0;
  size_t written = 0;
  const Length root_position = ts_subtree_padding(tree->root);
  out[written++] = flat(tree, &tree->root, root_position, 0, 0);
  if (ts_subtree_child_count(tree->root) == 0) return written;

  Frame local[64];
  Frame *stack = local, *heap = NULL;
  size_t size = 0, cap = 64;
  if (!push(&stack, &size, &cap, &heap, lang, &tree->root, root_position, 1)) return 0;
  while (size > 0) {
    Frame *f = &stack[size - 1];
    const uint32_t count = f->parent.ptr->child_count;
    if (f->child_index == count) {
      --size;
      continue;
    }
    const Subtree *children = ts_subtree_children(f->parent);
    const Subtree *child = &children[f->child_index];
    const Length position = f->position;
    bool visible = ts_subtree_visible(*child);
    TSSymbol alias = 0;
    if (!ts_subtree_extra(*child)) {
      if (f->alias_sequence) {
        alias = f->alias_sequence[f->structural_child_index];
        visible |= alias != 0;
      }
      f->structural_child_index++;
    }
    f->position = length_add(f->position, ts_subtree_size(*child));
    f->child_index++;
    if (f->child_index < count) f->position = length_add(f->position, ts_subtree_padding(children[f->child_index]));
    const uint32_t depth = f->depth;
    if (visible) {
      if (written == capacity) break;
      out[written++] = flat(tree, child, position, alias, depth);
      if (ts_subtree_child_count(*child) > 0 &&
          !push(&stack, &size, &cap, &heap, lang, child, position, depth + 1)) {
        written = 0;
        break;
      }
    } else if (ts_subtree_visible_child_count(*child) > 0) {
      if (!push(&stack, &size, &cap, &heap, lang, child, position, depth)) {
        written = 0;
        break;
      }
    }
  }
  free(heap);
  return written;
}
