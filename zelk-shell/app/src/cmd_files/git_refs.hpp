#pragma once
// Branches, diffs, blame and history of a repository through git. Every
// revision, branch or ref the page gives reaches git after
// "--end-of-options" (or is refused when it begins with "-" where no marker
// fits), and every file must stay inside the repository.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk_shell_lib::cmd_files {

namespace stdfs = std::filesystem;

// ---- branches ----
std::string git_branch(const stdfs::path& root);
std::optional<std::string> current_branch(const stdfs::path& root);
zelk::Json parse_branches(std::string_view listing);
zelk::Json parse_branches_rich(std::string_view listing);
zelk::Json git_branches(const stdfs::path& root);
zelk::Json git_branches_rich(const stdfs::path& root);
zelk::Result<void> git_create_branch(const stdfs::path& root, const std::string& name);
// The argument list git_checkout runs: a local branch, a local branch for a
// remote-tracking one (made to track it when missing), else the text as is.
std::vector<std::string> checkout_args(const stdfs::path& root, const std::string& branch);
zelk::Result<void> git_checkout(const stdfs::path& root, const std::string& branch);
zelk::Result<zelk::Json> git_ahead_behind(const stdfs::path& root);

// ---- diffs and blame ----
// The path handed to git: the rest of `file` when the root leads it, whole
// components compared; else `file`.
std::string relative_path(const std::string& root, const std::string& file);
std::optional<std::string> worktree_fork_base(const stdfs::path& root);
zelk::Result<std::string> git_diff(const stdfs::path& root, const std::string& file, bool since_base);
zelk::Result<std::string> git_diff_base(const stdfs::path& root, const std::string& base, const std::string& file);
zelk::Result<std::string> git_diff_at_commit(const stdfs::path& root, const std::string& sha, const std::string& file);
zelk::Result<zelk::Json> git_diff_stats_per_file(const stdfs::path& root, bool since_base);
std::string git_show_head(const stdfs::path& root, const std::string& file);
zelk::Json parse_blame(std::string_view porcelain);
zelk::Json git_blame_lines(const stdfs::path& root, const std::string& file);

// ---- history ----
std::vector<std::string> parse_remotes(std::string_view out);
zelk::Json parse_graph(std::string_view log, const std::vector<std::string>& remotes);
zelk::Result<zelk::Json> git_commit_graph(const stdfs::path& root, std::uint32_t limit);
std::string git_show_commit(const stdfs::path& root, const std::string& sha);
zelk::Json git_commit_file_stats(const stdfs::path& root, const std::string& sha);
zelk::Result<zelk::Json> git_branch_diff_files(const stdfs::path& root, const std::string& base, const std::string& head);
std::string git_branch_diff_file(const stdfs::path& root, const std::string& base, const std::string& head,
                                 const std::string& file);

}  // namespace zelk_shell_lib::cmd_files
