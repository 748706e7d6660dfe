#pragma once
// The git readers behind the overlays: the last commits of the current
// branch, the contributors of every branch and the size of a checkout's
// change. git runs with an explicit argument list in the repository; exit
// statuses are not examined, only a git that cannot start is an error.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zelk/json.hpp"

namespace zelk_shell::git_overlays {

struct DiffStats {
  std::uint32_t changed_files = 0, added = 0, removed = 0;
  bool operator==(const DiffStats&) const = default;
};
zelk::Json to_json(const DiffStats& s);

// `limit` clamped to 1..200: {"sha", "author", "timestamp", "subject", "branch"}, in log order.
std::expected<zelk::Json, std::string> recent_commits(const std::filesystem::path& root, std::uint32_t limit);

// The authors of all branches keyed by lower-cased address, most recently
// active first: {"name", "email", "commits", "last_active", "handle"}.
// Vendored and built trees are left out; empty and private no-reply
// addresses are skipped.
std::expected<zelk::Json, std::string> contributors(const std::filesystem::path& root);

// Files, added and removed lines of the working tree's change (untracked
// files counted by `git status`), or with `since_base` true of the change
// since the fork base from another worktree's branch when there is one.
std::expected<DiffStats, std::string> diff_stats(const std::filesystem::path& root, std::optional<bool> since_base);

// The numbers of one `--shortstat` line; `with_files` reads its file count.
DiffStats parse_shortstat(std::string_view line, bool with_files);

}  // namespace zelk_shell::git_overlays
