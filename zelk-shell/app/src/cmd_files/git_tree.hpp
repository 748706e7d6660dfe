#pragma once
// The working tree of a repository through git: status, staging, discarding,
// committing (with the intent row the commit leaves) and the last commit's age.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk_shell_lib::cmd_files {

// Absolute path (the root made canonical, joined with git's path) to the
// file's status letter; empty when git fails. With `within` (a folder
// relative to the root, taken literally) only what lies in that folder is
// looked at, so one folder of a large tree costs what the folder holds.
std::map<std::string, std::string> git_status_map(const std::filesystem::path& root, const std::string& within = {});
zelk::Json git_status(const std::filesystem::path& root);
zelk::Json git_status_v2(const std::filesystem::path& root);

// Each path must stay in the repository; git receives them after "--".
zelk::Result<std::string> git_stage(const std::filesystem::path& root, const std::vector<std::string>& paths);
zelk::Result<std::string> git_unstage(const std::filesystem::path& root, const std::vector<std::string>& paths);
zelk::Result<std::string> git_discard(const std::filesystem::path& root, const std::vector<std::string>& paths);

// Notes the message in the repository's intent log (and its marker), then
// commits what is staged. The row and marker stay when the commit fails.
zelk::Result<std::string> git_commit(const std::filesystem::path& root, const std::string& message,
                                     std::chrono::system_clock::time_point now);

// Seconds since the last commit; -1 when there is none to read.
std::int64_t git_last_commit_age(const std::filesystem::path& root, std::chrono::system_clock::time_point now);

// Whole seconds since the epoch, 0 before it.
std::uint64_t epoch_seconds(std::chrono::system_clock::time_point now);

}  // namespace zelk_shell_lib::cmd_files
