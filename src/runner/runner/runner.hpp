#pragma once
// The cloud runner: `zelk runner serve` (the loop that heartbeats to the
// cloud's runner registry and drains crew work through child `zelk`
// processes, in the checkout or in one workspace per project), its work
// cycle, and `zelk runner register` and `status`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "config/config.hpp"
#include "runner/runner_service/runner_service.hpp"
#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk::runner {

// Where project workspaces are cloned from unless ZELK_RUNNER_GIT_HOST says
// otherwise: "<host>/<owner>/<name>.git".
inline constexpr std::string_view kDefaultGitHost = "https://github.com";
inline constexpr std::string_view kSharedName = "Zelk Runner";
inline constexpr std::string_view kSharedEmail = "runner@users.noreply.zelk.dev";

struct ServeOpts {
  std::string agent = "claude";
  std::optional<std::string> name;
  std::optional<std::string> repo;
  std::optional<std::string> workspaces_root;
  std::int64_t lease_secs = 1800;
  std::uint64_t poll_secs = 20;
  bool once = false;
  bool git_sync = false;
  bool all_projects = false;
};

struct RunnerRecord {
  std::string id;
  std::string name;
};

// What a run takes from its process and gives back to it.
struct Env {
  repo::Context process;
  config::ZelkConfig config;
  cloud_endpoint::CloudClient client;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  bool colour_out = false;
  bool colour_err = false;
  // The running program; an error ends serve before anything else.
  std::function<Result<std::filesystem::path>()> program;
  // Cleared by the interrupt handler; looked at between iterations.
  std::atomic<bool>* running = nullptr;
  // Installs the interrupt handler (after the sign-in pre-flight).
  std::function<void()> install_interrupt;
  // One second of the wait between iterations.
  std::function<void()> sleep_second;
  // The machine the agent-credentials file is found on.
  runner_service::System creds_system;
};

// ZELK_RUNNER_TOKEN when it has a non-blank character, unchanged.
std::optional<std::string> runner_token(const repo::Context& process);
std::string cloud_base(const Env& env);
Result<RunnerRecord> resolve_self(const cloud_endpoint::CloudClient& client, std::string_view base,
                                  std::string_view token);

// The workspace directory name of a cloud repository name: "owner/name" made
// of letters, digits, ".", "_" and "-", neither part "." or "..", becomes
// "owner__name"; anything else has no workspace.
std::optional<std::string> workspace_name(std::string_view full_name);
// The distinct usable full names of the pending ids, sorted; `unnamed` counts
// the ids without a usable name.
std::vector<std::string> pending_project_slugs(const std::vector<std::string>& pending_ids,
                                               const std::vector<std::pair<std::string, std::string>>& repo_map,
                                               std::size_t* unnamed = nullptr);
std::filesystem::path workspaces_root(const Env& env, const std::filesystem::path& checkout,
                                      const std::optional<std::string>& option);

// One pass in one checkout through child `zelk` commands; never stops at a
// failed step.
void work_cycle(const Env& env, const std::filesystem::path& program, const std::filesystem::path& checkout,
                std::string_view agent, const std::optional<std::string>& repo, std::int64_t lease_secs,
                bool git_sync);
void attach_member_identity(const Env& env, const std::filesystem::path& checkout,
                            const std::filesystem::path& program, const std::string& remote);
std::size_t all_projects_cycle(const Env& env, const std::filesystem::path& program, const std::filesystem::path& root,
                               const ServeOpts& opts);

Result<void> serve(const Env& env, const std::filesystem::path& checkout, const ServeOpts& opts);

std::string unique_name(const std::string& wanted, const std::vector<std::string>& taken);
Result<void> register_runner(const Env& env, std::string name, const std::vector<std::string>& agent_kinds,
                             const std::optional<std::string>& repo);
Result<void> status(const Env& env);

}  // namespace zelk::runner
