#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "code/parser/node_ids.hpp"
#include "code/parser/node_rules.hpp"

namespace zelk::parser {
namespace {

using models::AstNode;

// The rule told plainly: nodes in document order, each id seen before
// derived from the id and the name, then from an ordinal besides, until it
// is no id of the file and none derived before it.
std::vector<std::string> reference_ids(const std::vector<AstNode>& nodes) {
  std::unordered_set<std::string> taken, seen;
  for (const AstNode& n : nodes) taken.insert(n.node_id);
  std::vector<std::string> out;
  for (const AstNode& n : nodes) {
    if (seen.insert(n.node_id).second) {
      out.push_back(n.node_id);
      continue;
    }
    const std::string salt = n.node_id + '\x1f' + n.identifier.value_or("");
    std::string id = "node1_" + sha256_hex16(salt);
    for (unsigned ordinal = 2; taken.contains(id); ++ordinal)
      id = "node1_" + sha256_hex16(salt + '\x1f' + std::to_string(ordinal));
    taken.insert(id);
    seen.insert(id);
    out.push_back(id);
  }
  return out;
}

AstNode node(std::string id, std::optional<std::string> name) {
  AstNode n;
  n.node_id = std::move(id);
  n.identifier = std::move(name);
  return n;
}

// The ids given are the plain rule's: for twins with and without names, many
// twins of one name and shape (each takes the next ordinal), twins of
// several shapes interleaved, and a later node whose own id is what a twin
// before it would derive (the twin moves on, the node keeps its id).
TEST(NodeIds, TwinsGetTheIdsOfThePlainRule) {
  const std::string derived_a = "node1_" + sha256_hex16(std::string("node1_x") + '\x1f' + "a");
  const std::string derived_a2 = "node1_" + sha256_hex16(std::string("node1_x") + '\x1f' + "a" + '\x1f' + "2");
  std::vector<AstNode> many;
  for (int i = 0; i < 40; ++i) many.push_back(node(i % 3 == 0 ? "node1_y" : "node1_x", i % 2 ? "a" : std::optional<std::string>()));
  const struct Case {
    const char* what;
    std::vector<AstNode> nodes;
  } cases[] = {
      {"no twins", {node("node1_a", "f"), node("node1_b", "g")}},
      {"two names, one shape", {node("node1_x", "a"), node("node1_x", "b")}},
      {"one name and shape three times", {node("node1_x", "a"), node("node1_x", "a"), node("node1_x", "a")}},
      {"no names", {node("node1_x", std::nullopt), node("node1_x", std::nullopt), node("node1_x", "")}},
      {"interleaved shapes", {node("node1_x", "a"), node("node1_y", "a"), node("node1_x", "a"), node("node1_y", "a"),
                              node("node1_x", "a"), node("node1_z", "b")}},
      {"a later id is what a twin would derive",
       {node("node1_x", "a"), node("node1_x", "a"), node(derived_a, "q"), node("node1_x", "a"), node(derived_a2, "r")}},
      {"many twins", many},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<AstNode> nodes = c.nodes;
    make_node_ids_distinct(nodes);
    std::vector<std::string> got;
    for (const AstNode& n : nodes) got.push_back(n.node_id);
    EXPECT_EQ(got, reference_ids(c.nodes));
    EXPECT_EQ(std::unordered_set<std::string>(got.begin(), got.end()).size(), got.size());
  }
}

}  // namespace
}  // namespace zelk::parser
