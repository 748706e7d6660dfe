#ifndef ZELK_PARSER_TREE_WALK_H
#define ZELK_PARSER_TREE_WALK_H
/* The nodes of a tree-sitter tree in pre-order, flattened into an array in
 * one pass over the tree's own storage: the nodes a TSTreeCursor visits, in
 * its order, with what the walk of the semantic parser asks of each. */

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

/* How many nodes zelk_flatten_tree writes for the tree. */
size_t zelk_tree_node_count(const TSTree *tree);

/* Writes the tree's nodes in pre-order into out (room for
 * zelk_tree_node_count nodes); returns how many were written, or 0 when
 * memory for the walk ran out. */
size_t zelk_flatten_tree(const TSTree *tree, ZelkFlatNode *out, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif
