#include "code/parser/node_ids.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "code/parser/node_rules.hpp"

namespace zelk::parser {

void make_node_ids_distinct(std::vector<models::AstNode>& nodes) {
  // The ids with the place of their node, sorted: a run of one id is a set
  // of twins, of which the first in document order keeps the id. Ids are
  // nearly always distinct already, and this finds out without a set of
  // copies.
  std::vector<std::pair<std::string_view, std::size_t>> ids;
  ids.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) ids.emplace_back(nodes[i].node_id, i);
  std::sort(ids.begin(), ids.end());
  std::vector<std::size_t> twins;
  for (std::size_t k = 1; k < ids.size(); ++k)
    if (ids[k].first == ids[k - 1].first) twins.push_back(ids[k].second);
  if (twins.empty()) return;
  std::sort(twins.begin(), twins.end());

  // Every id of the file counts as taken from the start, so a derived id
  // never lands on the id of a node that comes later; so does each derived
  // id once given. A derived id is never an id of the file, so the twins are
  // those of the ids as they are.
  auto original = [&](const std::string& id) {
    const auto it = std::lower_bound(ids.begin(), ids.end(), std::string_view(id),
                                     [](const auto& entry, std::string_view v) { return entry.first < v; });
    return it != ids.end() && it->first == id;
  };
  std::unordered_set<std::string> derived;
  auto taken = [&](const std::string& id) { return original(id) || derived.contains(id); };
  // By salt, the last ordinal given (1 for the id without one): what was
  // taken stays taken, so a later twin of the same name and shape starts
  // after it instead of trying every ordinal again.
  std::unordered_map<std::string, unsigned> last_ordinal;
  std::vector<std::pair<std::size_t, std::string>> renamed;
  renamed.reserve(twins.size());
  for (const std::size_t i : twins) {
    const models::AstNode& node = nodes[i];
    std::string salt = node.node_id;
    salt.push_back('\x1f');
    salt.append(node.identifier.value_or(""));
    auto [last, fresh] = last_ordinal.try_emplace(salt, 1);
    unsigned ordinal = fresh ? 1 : last->second + 1;
    auto id_for = [&](unsigned n) {
      return "node1_" + sha256_hex16(n == 1 ? salt : salt + '\x1f' + std::to_string(n));
    };
    std::string id = id_for(ordinal);
    while (taken(id)) id = id_for(++ordinal);
    last->second = ordinal;
    derived.insert(id);
    renamed.emplace_back(i, std::move(id));
  }
  for (auto& [i, id] : renamed) nodes[i].node_id = std::move(id);
}

}  // namespace zelk::parser
