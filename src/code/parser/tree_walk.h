#ifndef ZELK_PARSER_TREE_WALK_H
#define ZELK_PARSER_TREE_WALK_H
/* The nodes of a tree-sitter tree in pre-order, read in one pass over the
 * tree's own storage: the nodes a TSTreeCursor visits, in its order, with
 * what the walk of the semantic parser asks of each. The walk hands them out
 * a batch at a time, so a caller keeps a small buffer that stays in cache
 * instead of a copy of the whole tree. */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <tree_sitter/api.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  TSNode node;
  uint32_t depth;        /* 0 for the root */
  uint32_t start_byte;   /* ts_node_start_byte */
  uint32_t end_byte;     /* ts_node_end_byte */
  uint32_t child_count;  /* ts_node_child_count */
  TSSymbol symbol;       /* ts_node_symbol */
  bool named;            /* ts_node_is_named */
} ZelkFlatNode;

/* A walk in progress; one may be started again on another tree, keeping the
 * memory of its path. */
typedef struct ZelkTreeWalk ZelkTreeWalk;

/* A walk with nothing to hand out yet, or NULL when memory ran out. */
ZelkTreeWalk *zelk_tree_walk_new(void);
void zelk_tree_walk_delete(ZelkTreeWalk *walk);

/* Starts the walk over the tree from its root; the tree must outlive the
 * calls of zelk_tree_walk_next that follow. */
void zelk_tree_walk_start(ZelkTreeWalk *walk, const TSTree *tree);

/* What the walk may know of a kind, by public symbol (flags of named kinds). */
enum {
  ZELK_WALK_DEFINITION = 1,         /* a node of it is a definition */
  ZELK_WALK_NO_DEFINITION_BELOW = 2 /* no definition can stand anywhere below it */
};

/* Starts the walk as zelk_tree_walk_start does, and leaves out the nodes below
 * a named node outside every definition whose kind holds no definition below
 * it and whose subtree holds no error (error recovery may put anything
 * anywhere): that node is handed out, with its own child count, and the walk
 * goes on after its subtree. `kinds` holds `count` flags by public symbol and
 * must outlive the walk. The walk takes the tree:
 * zelk_tree_walk_free_tree must free it, with this walk, whether
 * or not the walk came to its end (the same conditions as for that free
 * hold). The walk drops each node's reference while it reads the node anyway,
 * and frees the subtree of a child of the root while its memory is still
 * near: once the node handed out after that subtree was handed out by an
 * earlier call of zelk_tree_walk_next than the one under way. Until then the
 * caller may read any node of it; the root stays until the free, and so do
 * the nodes the walk went round, freed with what the walk had not come to. */
void zelk_tree_walk_start_owned(ZelkTreeWalk *walk, TSTree *tree, const uint8_t *kinds, size_t count);

/* Writes the next nodes in pre-order into out, at most capacity of them;
 * returns how many were written: 0 when the walk is over or memory for its
 * path ran out (zelk_tree_walk_failed tells which). */
size_t zelk_tree_walk_next(ZelkTreeWalk *walk, ZelkFlatNode *out, size_t capacity);
bool zelk_tree_walk_failed(const ZelkTreeWalk *walk);

/* Frees a tree as ts_tree_delete does, for a tree no other thread holds a
 * part of: one parsed here and never copied. Its subtrees' reference counts
 * are then changed by plain arithmetic, not by the atomic operations
 * ts_tree_delete spends on each node, whose ordering of memory keeps the
 * reads of the next nodes from starting before them. The walk lends its
 * memory for the nodes waiting to be freed; a tree it was started on with
 * zelk_tree_walk_start_owned must be freed with this same walk. */
void zelk_tree_walk_free_tree(ZelkTreeWalk *walk, TSTree *tree);

#ifdef __cplusplus
}
#endif

#endif
