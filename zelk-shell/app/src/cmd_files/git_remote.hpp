#pragma once
// New repositories (clone, init, a built-in template) and the exchanges with
// a remote (fetch, pull, push, sync) and merges.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk_shell_lib::cmd_files {

std::string repo_name_from_url(std::string_view url);
// The template's files in order (relative path, content), or
// "unknown template: {}".
zelk::Result<std::vector<std::pair<std::string, std::string>>> template_files(std::string_view name,
                                                                                std::string_view project);

// `cwd` is the folder a relative parent is taken from.
zelk::Result<zelk::Json> git_clone(const std::string& url, const std::string& parent, const std::optional<std::string>& name,
                                   const std::filesystem::path& cwd);
zelk::Result<zelk::Json> git_init(const std::string& parent, const std::string& name, const std::filesystem::path& cwd);
zelk::Result<zelk::Json> scaffold_template(const std::string& parent, const std::string& name,
                                           const std::string& template_name, const std::filesystem::path& cwd);

// The address of `origin`; empty when there is none to read.
std::string git_remote_origin(const std::filesystem::path& root);
zelk::Result<std::string> git_fetch(const std::filesystem::path& root);
zelk::Result<std::string> git_pull(const std::filesystem::path& root);
zelk::Result<std::string> git_push(const std::filesystem::path& root, bool set_upstream);
zelk::Result<std::string> git_sync(const std::filesystem::path& root);
zelk::Result<std::string> git_merge_branch(const std::filesystem::path& root, const std::string& branch,
                                           const std::optional<std::string>& message);

}  // namespace zelk_shell_lib::cmd_files
