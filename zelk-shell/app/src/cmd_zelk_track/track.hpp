#pragma once
// Turning on semantic tracking for a folder: it must be a git repository the
// process may read, its local files are hidden from `git status` through the
// repository's own exclude file, `zelk enable --quiet` installs the capture
// hook when it is missing, and the coding agents are wired to it. The reply
// tells the page how far the folder got and, in plain words, what stopped it.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/json.hpp"
#include "zelk/repo.hpp"
#include "zelk_cli/zelk_program.hpp"

namespace zelk_shell::track {

namespace stdfs = std::filesystem;

inline constexpr std::string_view kExcludeOpen = "# >>> zelk (ADE local-only, do not commit) >>>";

struct TrackStatus {
  std::string repo_root;
  bool is_git = false;
  bool tracked = false;
  bool newly_enabled = false;
  bool wired = false;
  std::optional<std::string> detail;
  std::optional<zelk_cli::StaleCli> stale_cli;
  std::optional<std::string> privacy_path;
  std::optional<std::string> raw_detail;
};
zelk::Json to_json(const TrackStatus& status);

struct EnableFailure {
  std::string raw;
  std::optional<zelk_cli::StaleCli> stale_cli;
};

// The repository's hooks directory: none without a `.git` entry.
std::optional<stdfs::path> hooks_dir(const stdfs::path& root);
// Whether the `pre-commit` hook there carries the capture block; false when
// it does not exist; an error for other read failures. Only a regular file
// of sane size is read, so a FIFO or a link to a device cannot stall it.
std::expected<bool, std::string> read_marker(const stdfs::path& hooks);

// The folders tracking must list: the root, then for a linked work tree the
// main git directory and the work tree's own git directory.
std::vector<stdfs::path> access_paths(const stdfs::path& root);
// The first folder whose listing fails with EPERM.
std::optional<stdfs::path> first_refused(const std::vector<stdfs::path>& paths);
std::string privacy_message(const stdfs::path& refused, const stdfs::path& root);
// Appends the marked block to the repository's exclude file once.
std::expected<void, std::string> ensure_local_exclude(const stdfs::path& root);
bool capture_present(const stdfs::path& root);
std::string explain_failure(const std::optional<EnableFailure>& failure);

struct Options {
  // How long `zelk enable` and `git init` may run before their group is
  // killed: a program that never ends must not hold the page's call.
  std::chrono::milliseconds run_limit = std::chrono::seconds(120);
  // One warning line for standard error.
  std::function<void(std::string_view)> warn;
};

std::expected<void, EnableFailure> run_zelk_enable(const zelk::repo::Context& context, const stdfs::path& root,
                                                   const Options& options);

// Errors only "Not a directory: {}"; every other problem is in the status.
std::expected<TrackStatus, std::string> ensure_tracked(const zelk::repo::Context& context, const std::string& root,
                                                       const Options& options = {});
// `git init -q` in a folder without `.git`, then ensure_tracked.
std::expected<void, std::string> git_init(const std::string& root, const Options& options = {});
std::expected<TrackStatus, std::string> git_init_and_track(const zelk::repo::Context& context, const std::string& root,
                                                           const Options& options = {});

}  // namespace zelk_shell::track
