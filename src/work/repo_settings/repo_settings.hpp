#pragma once
// The hand-edited `.zelk/settings.toml` as `zelk work` reads it, and the
// copying of the local files it names (environment files and the like, which
// git does not track) from the main checkout into a new worktree.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zelk::repo_settings {

// Every text is absent or non-empty and trimmed.
struct RepoSettings {
  std::optional<std::string> worktree_setup;
  std::optional<std::string> worktree_run;
  std::optional<std::string> worktree_archive;
  std::optional<std::string> git_base;
  std::optional<std::string> instructions_review;
  std::optional<std::string> instructions_pr;
  std::optional<std::string> instructions_conflicts;
  std::optional<std::string> github_host;
  std::vector<std::string> copy_files;
  bool copy_include_binaries = false;
};

// `<root>/.zelk/settings.toml`; a missing, unreadable or malformed file reads
// as empty settings.
RepoSettings load(const std::filesystem::path& root);

// Copies the `[copy] files` (names, and `dir/*.ext` patterns) from `from` to
// `to`; returns how many were copied. Paths that leave the checkout, links
// that point outside it, directories and special files are skipped; files
// that look binary are skipped with a line on `err` unless the settings say
// to copy them.
std::size_t copy_files_into(const std::filesystem::path& from, const std::filesystem::path& to,
                            const RepoSettings& settings, std::ostream& err);

// `*` for any run of characters, everything else itself, over the whole name.
bool name_matches(std::string_view pattern, std::string_view name);

}  // namespace zelk::repo_settings
