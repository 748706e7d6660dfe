#pragma once
// Derudud worktrees: linked worktrees kept under one root in the user's home,
// one folder per project (named by a hash of the repository root) and one per
// branch, created from a resolved start point and removed in the background.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk_shell_lib::worktree {

namespace stdfs = std::filesystem;

// run_git: the trimmed output, git's trimmed error, or "spawn git [..]: {}".
zelk::Result<std::string> run_git(const stdfs::path& dir, const std::vector<std::string>& args);

// `worktree_base_path` of ~/.zelk/credentials.json when absolute, else
// ~/.zelk/worktrees; none without HOME.
std::optional<stdfs::path> derudud_root(const std::optional<std::string>& home);
std::optional<stdfs::path> derudud_root(const zelk::repo::Context& context);
std::optional<std::string> home_of(const zelk::repo::Context& context);

// `git rev-parse --is-inside-work-tree` answers "true" in the folder.
bool is_git_work_tree(const stdfs::path& folder);
std::string project_id_for(std::string_view repo_root);
std::string sanitise_branch_for_path(std::string_view branch);

struct SafePath {
  stdfs::path path;
  std::string project_id;
};
zelk::Result<SafePath> safe_resolve_derudud_path(const std::string& repo_root, const std::string& branch,
                                                 const std::optional<std::string>& home);

struct ResolvedRef {
  enum class Kind { local, remote_tracking, head, tag } kind = Kind::head;
  std::string remote;
  std::string name;
  std::string as_start_point() const;
  zelk::Json to_json() const;
};
zelk::Result<ResolvedRef> resolve_start_point(const std::string& repo_root, const std::string& raw);

zelk::Result<zelk::Json> create_derudud_worktree(const std::string& repo_root, const std::string& branch,
                                                 const ResolvedRef& start, const std::optional<std::string>& home);
zelk::Result<void> remove_derudud_worktree(const std::string& repo_root, const std::string& worktree_path);

}  // namespace zelk_shell_lib::worktree
