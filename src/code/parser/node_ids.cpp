#include "code/parser/node_ids.hpp"

#include <algorithm>
#include <deque>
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

  // The sets hold views: of the ids as they are until the end, and of the
  // derived ids, kept in a deque that does not move them; nodes get their
  // derived ids only once every view is done with.
  std::unordered_set<std::string_view> taken(ids.begin(), ids.end());
  std::unordered_set<std::string_view> seen;
  seen.reserve(nodes.size());
  std::deque<std::string> derived;
  std::vector<std::pair<std::size_t, const std::string*>> renamed;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const models::AstNode& node = nodes[i];
    if (seen.insert(node.node_id).second) continue;
    std::string salt = node.node_id;
    salt.push_back('\x1f');
    salt.append(node.identifier.value_or(""));
    std::string id = "node1_" + sha256_hex16(salt);
    for (unsigned ordinal = 2; taken.contains(id); ++ordinal)
      id = "node1_" + sha256_hex16(salt + '\x1f' + std::to_string(ordinal));
    const std::string& kept = derived.emplace_back(std::move(id));
    taken.insert(kept);
    seen.insert(kept);
    renamed.emplace_back(i, &kept);
  }
  for (const auto& [i, id] : renamed) nodes[i].node_id = *id;
}

}  // namespace zelk::parser
