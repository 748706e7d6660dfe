/*
 * Small readers that the block and kind readers build on. Each one takes a parsed Node and gives
 * either a checked value or an error.
 */
#include "json_read.hpp"

#include <algorithm>
#include <limits>

namespace zelk_blocks::detail {

zelk::Result<const Node*> unique_member(const Node& object, std::string_view key) {
  // Stays null when the key is absent, which is not an error here; callers decide whether the
  // member is required.
  const Node* found = nullptr;
  for (const auto& [k, v] : object.members) {
    if (k != key) continue;
    if (found) return std::unexpected(error_at(fmt::format("duplicate field `{}`", key), v.pos));
    found = &v;
  }
  return found;
}

zelk::Result<std::vector<std::string>> read_string_list(const Node& node) {
  return zelk::json::as_list(node, zelk::json::as_text);
}

zelk::Result<std::uint16_t> read_u16(const Node& node) {
  auto v = zelk::json::as_u64(node);
  if (!v) {
    // A negative number has the right type but a bad value, so it gets a different error from,
    // say, a string. On the upper side 65535 passes and 65536 is refused.
    if (node.kind == Node::Kind::Signed) return std::unexpected(zelk::json::invalid_value(node, "u16"));
    return std::unexpected(zelk::json::invalid_type(node, "u16"));
  }
  if (*v > std::numeric_limits<std::uint16_t>::max()) return std::unexpected(zelk::json::invalid_value(node, "u16"));
  return static_cast<std::uint16_t>(*v);
}

zelk::Result<std::size_t> read_unit_variant(const Node& node, std::span<const std::string_view> names,
                                            std::string_view expected) {
  if (node.kind == Node::Kind::Object && node.members.size() == 1) {
    const auto& [key, value] = node.members.front();
    auto it = std::find(names.begin(), names.end(), key);
    if (it == names.end()) {
      // The key is wrapped in a string node so that as_variant words the unknown-name error just
      // as for the plain string form.
      Node as_string;
      as_string.kind = Node::Kind::String;
      as_string.s = key;
      as_string.pos = as_string.end = value.pos;
      auto r = zelk::json::as_variant(as_string, names);
      return std::unexpected(r.error());
    }
    if (value.kind != Node::Kind::Null) return std::unexpected(zelk::json::invalid_type(value, "unit variant"));
    return static_cast<std::size_t>(it - names.begin());
  }
  if (node.kind != Node::Kind::String) return std::unexpected(zelk::json::invalid_type(node, expected));
  auto r = zelk::json::as_variant(node, names);
  if (!r) return std::unexpected(r.error());
  return static_cast<std::size_t>(std::find(names.begin(), names.end(), *r) - names.begin());
}

}  // namespace zelk_blocks::detail
