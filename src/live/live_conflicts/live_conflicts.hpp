#pragma once
// `.zelk/conflicts.jsonl`: one row per function-level conflict that a merge
// or a pull left for a person to settle, shared with the desktop program,
// which resolves rows. Writers add a row while holding the lock on the file
// itself, the lock every appender takes, and only append: rows another
// writer added, and lines this reader cannot read, are never lost, and a
// file that is not text is never touched.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk::live_conflicts {

struct ConflictedNode {
  std::string id;  // random UUID, lower-case hyphenated
  std::string file;
  std::string identifier;
  std::string base_hash;  // empty when unknown
  std::string ours;
  std::string theirs;
  std::string ours_agent;
  std::string theirs_agent;
  std::uint64_t opened_at = 0;  // seconds since the epoch
  std::optional<std::uint64_t> resolved_at;  // open while none
  std::optional<std::string> resolved_in_commit;
  std::optional<std::string> resolution_body;
  friend bool operator==(const ConflictedNode&, const ConflictedNode&) = default;
};

Json to_json(const ConflictedNode& node);
Result<ConflictedNode> parse_row(std::string_view line);

std::filesystem::path store_path(const std::filesystem::path& root);
// The rows that read, in file order; blank and unreadable lines skipped.
std::vector<ConflictedNode> read_all(const std::filesystem::path& root);

struct Sides {
  std::string file, identifier, base_hash, ours, theirs, ours_agent, theirs_agent;
};
// Adds an open row unless an open row for the same file, identifier and base
// hash stands already; true when the row was added. The context gives the
// root (its directory) and the time.
bool record_conflict(const repo::Context& context, const Sides& sides);

}  // namespace zelk::live_conflicts
