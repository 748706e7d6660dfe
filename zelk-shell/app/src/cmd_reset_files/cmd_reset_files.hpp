#pragma once
// Throws away a folder's uncommitted work through git: tracked files back
// to the index, untracked files and directories deleted. The answer is how
// many entries git listed as changed just before.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/proc.hpp"

namespace zelk_shell::cmd_reset_files {

// git with exactly these arguments in `dir`; "git {args}: {error}" when it cannot start.
zelk::Result<zelk::proc::Output> git(const std::filesystem::path& dir, const std::vector<std::string>& args);
// Success, or git's trimmed standard error (the fallback when it wrote nothing).
zelk::Result<void> ok_or_stderr(const zelk::proc::Output& out, const std::string& fallback);
// The entries of `git status --porcelain -z --untracked-files=all`.
zelk::Result<std::uint32_t> count_dirty(const std::filesystem::path& dir);

// The whole sequence: "This folder isn't a git repository." outside a work tree.
zelk::Result<std::uint32_t> reset_files(const std::filesystem::path& dir);

}  // namespace zelk_shell::cmd_reset_files
