#pragma once
// Reading code shared by the block records beside their declarative tables
// (zelk/json_record.hpp): errors at a place, unique members, small value readers.

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk_blocks::detail {

using zelk::json::Node;

inline zelk::Error error_at(std::string message, zelk::json::Position pos) {
  return zelk::json::at(zelk::Error{std::move(message), {}}, pos);
}

inline zelk::Error missing_field(const Node& object, std::string_view key) {
  return error_at(fmt::format("missing field `{}`", key), object.end);
}

// Finds the members named `key`; a second one is "duplicate field `key`".
zelk::Result<const Node*> unique_member(const Node& object, std::string_view key);

// A string member list reader.
zelk::Result<std::vector<std::string>> read_string_list(const Node& node);
zelk::Result<std::uint16_t> read_u16(const Node& node);

// A closed enumeration written as its name: a string equal to one of `names`,
// or a one-member object whose key is such a name and whose value is null.
// Gives the index of the name.
zelk::Result<std::size_t> read_unit_variant(const Node& node, std::span<const std::string_view> names,
                                            std::string_view expected);

}  // namespace zelk_blocks::detail
