#pragma once
// The records the session modules store as JSON files of their own (session
// records, sentinel claims and messages, transcript lines): one reading rule
// for all of them, and the listing of a folder's record files.

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "zelk/json.hpp"
#include "zelk/json_record.hpp"

namespace zelk::record_files {

namespace stdfs = std::filesystem;

// The shape of every stored record and of the records nested in one: an
// object in which no key, known or not, is given twice.
inline constexpr json::RecordShape kStored{.type_name = "a map", .refuse_every_repeat = true};

// The record a text holds; nothing when the text is not strict JSON or not a
// readable record (a member missing, of the wrong type or range, a key given
// twice), at any depth.
template <class R>
std::optional<R> from_text(const json::Record<R>& table, std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return std::nullopt;
  auto record = table.read(*node);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// A list member that null leaves empty, as absence does.
template <class F>
auto null_as_empty(F read) {
  return [read](const json::Node& node) -> decltype(read(node)) {
    if (node.kind == json::Node::Kind::Null) return typename decltype(read(node))::value_type{};
    return read(node);
  };
}

// The entries of `dir` named "*.json", in the order the folder lists them:
// none for a folder that cannot be opened, and an error while listing ends
// the list.
std::vector<stdfs::path> json_files(const stdfs::path& dir);

}  // namespace zelk::record_files
