#pragma once
// `.zelk/impacts.jsonl`: impact alerts, one per line, that tell the page a
// change on another branch touches a function here. The page lists the open
// ones and resolves them; a resolution rewrites the file under its side lock,
// so a writer appending meanwhile loses nothing, and lines this reader cannot
// read are carried through unchanged.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zelk/json.hpp"

namespace zelk_shell::impacts {

template <class T>
using Out = std::expected<T, std::string>;

struct ImpactAlert {
  std::string id;
  std::string severity;
  std::string function;
  std::string message;
  std::string branch;
  std::string file;
  std::int64_t timestamp = 0;
  bool resolved = false;
  bool operator==(const ImpactAlert&) const = default;
};

zelk::Json to_json(const ImpactAlert& alert);

std::filesystem::path store_path(const std::filesystem::path& root);

// The open alerts, newest first (equal times in file order). Anything but a
// regular file at the path gives none.
Out<std::vector<ImpactAlert>> read_open(const std::filesystem::path& root);

// Marks every open alert with the id resolved; the last of them that is
// "high" or "critical", as read, or nullopt. Nothing changed: nothing written.
Out<std::optional<ImpactAlert>> resolve(const std::filesystem::path& root, const std::string& id);

// "high" or "critical", exactly.
bool is_severe(const ImpactAlert& alert);

}  // namespace zelk_shell::impacts
