#pragma once
// A hosted repository's own JSON record kept beside it (a mirror's or a
// bridge's configuration): read when it is there, written atomically, and
// gathered over every repository of the store.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "node/node_store/node_store.hpp"
#include "zelk/error.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"

namespace zelk::node_store {

// None when no entry stands at the path; an error names the file.
template <class T>
Result<std::optional<T>> read_repo_record(const std::filesystem::path& path, const json::Record<T>& shape) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return std::optional<T>{};
  auto text = fs::read_file(path);
  if (!text) return fail("read " + path.string() + ": " + text.error().message);
  auto node = json::parse_node(*text);
  if (!node) return fail("parse " + path.string() + ": " + node.error().message);
  auto value = shape.read(*node);
  if (!value) return fail("parse " + path.string() + ": " + value.error().message);
  return std::optional<T>(std::move(*value));
}

template <class T>
Result<void> write_repo_record(const std::filesystem::path& path, const json::Record<T>& shape, const T& value) {
  fs::WriteOptions options;
  options.create_dirs = false;
  if (auto w = fs::write_bytes(path, json::dump_pretty(shape.write(value)) + "\n", options); !w)
    return fail("write " + path.string() + ": " + w.error().message);
  return {};
}

// Whether the record is a regular file (a link does not count).
inline bool has_repo_record(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec));
}

// Each repository's record that reads, by repository id.
template <class T, class Read>
std::map<std::string, T> all_repo_records(const NodeStore& store, Read read) {
  std::map<std::string, T> out;
  for (const auto& id : store.list()) {
    auto dir = store.repo_path(id);
    if (!dir) continue;
    auto value = read(*dir);
    if (value && *value) out.emplace(id, std::move(**value));
  }
  return out;
}

}  // namespace zelk::node_store
