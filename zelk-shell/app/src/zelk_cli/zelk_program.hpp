#pragma once
// The command-line program `zelk` as the desktop program runs it: which copy
// to start (ZELK_BIN, else the first of the PATH copy, the per-user copy and
// the copy shipped beside this program that is at least as new as this
// program, else the PATH copy or the bare name), reading and comparing
// versions, the checks shown to the user, the health report, and installing
// the shipped copy. Every child is bounded: a version probe that does not
// answer within 10 s has no version, a report or helper run is stopped with
// its whole group.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk_shell::zelk_cli {

inline constexpr std::string_view kExpectedVersion = "0.19.55";

struct Env {
  zelk::repo::Context context;
  std::optional<std::filesystem::path> exe_dir;  // where this program's executable lives
  std::chrono::milliseconds probe_timeout = std::chrono::seconds(10);
  std::chrono::milliseconds doctor_timeout = std::chrono::seconds(45);
  std::chrono::milliseconds helper_timeout = std::chrono::seconds(120);
  std::chrono::milliseconds report_timeout = std::chrono::seconds(120);
  // One warning line (no newline), for standard error.
  std::function<void(std::string_view)> warn;

  static Env for_program(zelk::repo::Context context);
};

std::string resolve_runnable_zelk(const Env& env);
void forget_resolved_zelk();

std::optional<std::string> resolve_zelk_path(const Env& env);
std::optional<std::filesystem::path> bundled_cli_path(const Env& env);
std::optional<std::filesystem::path> toolchain_bin_dir(const Env& env);
std::optional<std::string> installed_version_of(const Env& env, const std::string& path);

std::optional<std::string> parse_version_line(std::string_view line);
std::optional<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> version_triple(std::string_view version);
std::optional<std::pair<std::uint32_t, std::uint32_t>> major_minor(std::string_view version);

struct ShadowedCli {
  std::string path;
  std::string installed;
};
struct StaleCli {
  std::string installed;
  std::string expected;
  std::string path;
};
struct VersionCheck {
  std::optional<std::string> installed;
  std::string expected{kExpectedVersion};
  std::optional<std::string> path;
  std::string status;  // ok, outdated, unknown, missing
  std::optional<std::string> raw;
  std::optional<ShadowedCli> shadowing;
};
zelk::Json to_json(const VersionCheck& check);
zelk::Json to_json(const StaleCli& stale);

VersionCheck version_check(const Env& env);
std::optional<ShadowedCli> shadowing_cli(const Env& env, const std::string& resolved);
std::optional<StaleCli> stale_cli(const Env& env, const std::string& path);
std::expected<zelk::Json, std::string> doctor_json(const Env& env, const std::string& repo_root);

std::expected<std::filesystem::path, std::string> install_target_path(const Env& env);
bool dir_writable(const std::filesystem::path& dir);
std::expected<void, std::string> install_binary_atomically(const std::filesystem::path& source,
                                                           const std::filesystem::path& target);
void install_git_remote_helper(const Env& env, const std::filesystem::path& program);
std::expected<VersionCheck, std::string> install_bundled(const Env& env, bool interactive);

// What `zelk` knows of a repository, through its own commands: the learned
// taste rules, the board of checkouts, and a message to another checkout.
// Each runs in the repository root and replies with the JSON it printed;
// one that does not answer within the report time is stopped with its group.
std::expected<zelk::Json, std::string> taste_rules(const Env& env, const std::string& repo_root);
std::expected<zelk::Json, std::string> worktree_plane(const Env& env, const std::string& repo_root,
                                                      std::optional<bool> with_git_status);
std::expected<zelk::Json, std::string> worktree_say(const Env& env, const std::string& repo_root,
                                                    const std::string& message,
                                                    const std::optional<std::string>& to_worktree);

}  // namespace zelk_shell::zelk_cli
