#pragma once
// Node ids within one file.

#include <vector>

#include "code/parser/models.hpp"

namespace zelk::parser {

// A node id blinds the definition's own name, so two definitions of one file
// with the same kind and the same shape (two functions with identical bodies)
// would share one, and everything keyed by id would take them for one
// definition. The first of them in document order keeps the id; each later
// one gets an id derived from the shared id and its own name, and, when that
// is taken as well (the same name and shape twice), from an ordinal besides.
// Nodes whose id is not shared keep it unchanged.
void make_node_ids_distinct(std::vector<models::AstNode>& nodes);

}  // namespace zelk::parser
