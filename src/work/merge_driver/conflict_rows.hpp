#pragma once
// `.zelk/conflicts.jsonl`: one row per node that a merge left in conflict,
// shared with the other writers of that file (the desktop application, live
// sync). Every writer here takes the side lock, decides on what it reads under
// it and appends one whole line, so rows of concurrent writers are never lost
// and lines this reader cannot read are never dropped.

#include <filesystem>
#include <string>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::conflict_rows {

struct Row {
  std::string file;
  std::string identifier;
  std::string base_hash;
  std::string ours;
  std::string theirs;
  std::string ours_agent;
  std::string theirs_agent;
};

// `.zelk/conflicts.jsonl` under the repository root.
std::filesystem::path store_path(const std::filesystem::path& root);

// Adds an open row unless an open row for the same file, identifier and base
// hash is there: true when a row was added. `opened_at` is seconds since 1970.
Result<bool> record_conflict(const std::filesystem::path& root, const Row& row, std::uint64_t opened_at);

}  // namespace zelk::conflict_rows
