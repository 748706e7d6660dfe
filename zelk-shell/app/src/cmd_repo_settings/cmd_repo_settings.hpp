#pragma once
// A repository's worktree settings in `.zelk/settings.toml`: read into one
// record, and saved by editing only the keys they own, so comments, other
// tables and the order of everything else survive.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk_shell_lib::cmd_repo_settings {

struct NamedScript {
  std::string name;
  std::string command;
};

struct RepoWorktreeSettings {
  std::optional<std::string> setup, run, archive, base;
  std::vector<std::string> copy_files;
  std::vector<NamedScript> named_scripts;
  bool copy_files_include_binaries = false;
  std::optional<std::string> review_instructions, pr_instructions, conflict_instructions, gh_host;
};

zelk::Json to_json(const RepoWorktreeSettings& s);
zelk::Result<RepoWorktreeSettings> from_json(const zelk::Json& value);

RepoWorktreeSettings parse(std::string_view text);
zelk::Result<std::string> render(std::string_view text, const RepoWorktreeSettings& s);

RepoWorktreeSettings repo_worktree_settings_get(const std::filesystem::path& root);
zelk::Result<void> repo_worktree_settings_set(const std::filesystem::path& root, const RepoWorktreeSettings& s);

}  // namespace zelk_shell_lib::cmd_repo_settings
