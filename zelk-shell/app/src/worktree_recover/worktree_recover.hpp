#pragma once
// Lost derudud worktrees: ghosts (registered, folder gone) and orphans
// (folder there, registration gone or broken), found, re-attached and pruned.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk_shell_lib::worktree_recover {

namespace stdfs = std::filesystem;

struct ListedWorktree {
  std::string path;
  std::optional<std::string> branch;
};
zelk::Result<std::vector<ListedWorktree>> list_worktrees(const std::string& repo_root);
std::optional<stdfs::path> read_gitfile_target(const stdfs::path& folder);
std::optional<std::string> guess_branch(const std::string& repo_root, const stdfs::path& folder);

zelk::Result<zelk::Json> scan_lost_at(const std::string& repo_root, const stdfs::path& project_folder);
zelk::Result<zelk::Json> reattach_at(const std::string& repo_root, const std::string& worktree_path,
                                     const stdfs::path& project_folder);
zelk::Result<std::uint32_t> prune_ghosts_for(const std::string& repo_root, const stdfs::path& project_folder);

// The commands' work: the derudud project folder of the root first.
zelk::Result<zelk::Json> worktree_scan_lost(const std::string& repo_root, const std::optional<std::string>& home);
zelk::Result<zelk::Json> worktree_reattach(const std::string& repo_root, const std::string& worktree_path,
                                           const std::optional<std::string>& home);
zelk::Result<std::uint32_t> worktree_prune_ghosts(const std::string& repo_root, const std::optional<std::string>& home);

}  // namespace zelk_shell_lib::worktree_recover
