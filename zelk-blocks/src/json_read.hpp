#pragma once
// Reading code shared by the block records: every record is read from an
// object (members in any order, unknown members skipped, a repeated member an
// error) or from an array of its values in declaration order.

#include <fmt/format.h>

#include <cstdint>
#include <functional>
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

// One declared member of a record. `read` receives the member's node, or
// nullptr when it is absent (only called that way for optional members).
struct MemberReader {
  std::string_view name;
  bool required;
  std::function<zelk::Result<void>(const Node*)> read;
};

// Reads a record. `expected` names it in type errors ("struct ProviderRef");
// `min_array` is the smallest accepted array form (normally all fields).
// Present members are read in the order they stand in the input, then the
// first absent required member in declaration order is reported.
zelk::Result<void> read_record(const Node& node, std::string_view expected, std::span<MemberReader> fields,
                               std::size_t min_array);
inline zelk::Result<void> read_record(const Node& node, std::string_view expected, std::span<MemberReader> fields) {
  return read_record(node, expected, fields, fields.size());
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

// Member readers that assign the value of a reader `Result<T> read(const Node&)`
// to `out`.
template <class T, class R>
auto into(T& out, R read) {
  return [&out, read](const Node* n) -> zelk::Result<void> {
    auto v = read(*n);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  };
}

// The same for an optional member: absent or null leaves it empty.
template <class T, class R>
auto opt_into(std::optional<T>& out, R read) {
  return [&out, read](const Node* n) -> zelk::Result<void> {
    if (!n || n->kind == Node::Kind::Null) {
      out.reset();
      return {};
    }
    auto v = read(*n);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  };
}

template <class T>
auto text_into(T& out) {
  return into(out, zelk::json::as_text);
}

inline auto list_into(std::vector<std::string>& out) { return into(out, read_string_list); }

}  // namespace zelk_blocks::detail
