#pragma once
// Small functions shared by the loop library's sources.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk_loop::detail {

// Whole seconds since the Unix epoch, UTC.
std::int64_t now_seconds();

zelk::Error io_error(std::string message);
zelk::Error io_error(const std::error_code& ec);
zelk::Error invalid_input(std::string message);
zelk::Error invalid_data(std::string message);

// Reads `node` into `out` through `read`.
template <class T, class F>
zelk::Result<void> read_req(const zelk::json::Node& node, T& out, F&& read) {
  auto v = read(node);
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

// The same, turning null into an absent value.
template <class T, class F>
zelk::Result<void> read_opt(const zelk::json::Node& node, std::optional<T>& out, F&& read) {
  if (node.kind == zelk::json::Node::Kind::Null) {
    out.reset();
    return {};
  }
  return read_req(node, out, read);
}

// "duplicate field `key`" at the second value; "missing field `key`" at the end of the object.
zelk::Error duplicate_field(std::string_view key, const zelk::json::Node& value);
zelk::Error missing_field(std::string_view key, const zelk::json::Node& object);

// An optional text as its JSON value, null when absent.
zelk::Json opt_text(const std::optional<std::string>& value);

}  // namespace zelk_loop::detail
