#pragma once
// A repository's linked worktrees through git: the listing with commit and
// creation times, adding, rebasing and removing one.

#include <filesystem>
#include <optional>
#include <string>

#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk_shell_lib::cmd_files {

zelk::Result<zelk::Json> git_worktree_list(const std::string& repo_root);
zelk::Result<std::string> git_worktree_add(const std::string& repo_root, const std::string& worktree_path,
                                           const std::optional<std::string>& branch);
zelk::Result<zelk::Json> git_worktree_rebase(const std::string& worktree_path, const std::string& onto);
zelk::Result<void> git_worktree_remove(const std::string& repo_root, const std::string& worktree_path, bool force);

}  // namespace zelk_shell_lib::cmd_files
