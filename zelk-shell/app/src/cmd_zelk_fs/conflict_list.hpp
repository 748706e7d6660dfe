#pragma once
// The page's one list of what needs a person's attention in a repository:
// severe impact alerts, the sentinel's collision and conflict reports in
// `.zelk/sentinel/`, and what `git diff --check` finds (conflict markers and
// whitespace faults). Nothing here fails: what cannot be read is left out.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "zelk/json.hpp"

namespace zelk_shell::conflict_list {

struct ConflictItem {
  std::string kind;  // "impact", "sentinel" or "git"
  std::string severity;
  std::string label;
  std::string detail;
  bool operator==(const ConflictItem&) const = default;
};
zelk::Json to_json(const ConflictItem& item);

// Impact items (newest alert first), then sentinel items, then git items.
std::vector<ConflictItem> list(const std::filesystem::path& root,
                               std::chrono::milliseconds git_limit = std::chrono::seconds(30));

}  // namespace zelk_shell::conflict_list
