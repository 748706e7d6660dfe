#include "code/parser/node_ids.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>

#include "code/parser/node_rules.hpp"

namespace zelk::parser {

void make_node_ids_distinct(std::vector<models::AstNode>& nodes) {
  // Every id of the file is taken up front, so a derived id never lands on
  // the id of a node that comes later.
  // Ids are nearly always distinct already; a sorted list of views finds out
  // without building a set of copies.
  std::vector<std::string_view> ids;
  ids.reserve(nodes.size());
  for (const models::AstNode& node : nodes) ids.push_back(node.node_id);
  std::sort(ids.begin(), ids.end());
  if (std::adjacent_find(ids.begin(), ids.end()) == ids.end()) return;

  std::unordered_set<std::string> taken;
  for (const models::AstNode& node : nodes) taken.insert(node.node_id);

  std::unordered_set<std::string> seen;
  for (models::AstNode& node : nodes) {
    if (seen.insert(node.node_id).second) continue;
    std::string salt = node.node_id;
    salt.push_back('\x1f');
    salt.append(node.identifier.value_or(""));
    std::string id = "node1_" + sha256_hex16(salt);
    for (unsigned ordinal = 2; taken.contains(id); ++ordinal)
      id = "node1_" + sha256_hex16(salt + '\x1f' + std::to_string(ordinal));
    taken.insert(id);
    seen.insert(id);
    node.node_id = std::move(id);
  }
}

}  // namespace zelk::parser
