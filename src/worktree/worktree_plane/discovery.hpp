#pragma once
// The checkouts of a repository as `git worktree list --porcelain` names
// them, with an optional working-tree read of each (dirty files, drift from
// the trunk, last commit time) taken for all checkouts at once. Nothing here
// fails: a missing repository or a git that fails gives an empty list, zero
// status values or the default trunk "main".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::worktree_plane {

struct WorktreeInfo {
  std::optional<std::string> name;  // none for the main checkout
  std::string path;
  std::string head;  // the first 8 characters of HEAD
  std::optional<std::string> branch;
  bool is_main = false;
  bool missing = false;  // its directory is gone
  bool locked = false;
  std::uint64_t dirty_files = 0;
  std::uint64_t ahead = 0;
  std::uint64_t behind = 0;
  std::optional<std::int64_t> last_commit_at;
};
Json to_json(const WorktreeInfo& info);

// The checkouts of the repository around `cwd`, main first; empty outside one.
std::vector<WorktreeInfo> list(const std::filesystem::path& cwd);
// The same with each existing checkout's working tree read, all at once.
std::vector<WorktreeInfo> list_with_status(const std::filesystem::path& cwd);
// "main" or "master", whichever branch exists first in that order; "main" when neither.
std::string trunk(const std::filesystem::path& root);
// The linked checkouts' names in listing order, then "main".
std::vector<std::string> checkout_names(const std::filesystem::path& cwd);

// The parse of `git worktree list --porcelain` output (missing tested on disk).
std::vector<WorktreeInfo> parse_porcelain(std::string_view text);

}  // namespace zelk::worktree_plane
