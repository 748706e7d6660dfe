#pragma once
// The runner's systemd unit `zelk-runner.service`: finding the invoking
// account, its home and the runner token file, rendering and writing the unit,
// and driving systemctl and loginctl. Nothing here prints.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/runner_limits/runner_limits.hpp"
#include "zelk/error.hpp"
#include "zelk/proc.hpp"
#include "zelk/repo.hpp"

namespace zelk::runner_service {

inline constexpr std::string_view kUnitName = "zelk-runner.service";
inline constexpr std::string_view kDocsUrl = "https://zelk.dev/docs/runner";

// What the unit operations take from the machine; tests replace the programs
// (systemctl, loginctl, getent, id, hostname) and the fixed places.
struct System {
  repo::Context process;  // SUDO_USER, HOME and USER are read from its variables
  std::function<Result<proc::Output>(const std::string& program, const std::vector<std::string>& args)> run;
  std::function<Result<std::filesystem::path>()> exe;
  std::filesystem::path systemd_marker = "/run/systemd/system";
  std::filesystem::path system_unit_dir = "/etc/systemd/system";
  std::filesystem::path machine_token_file = "/etc/zelk-runner/runner.env";
  runner_limits::Sources box;

  // The real programs and places for this process.
  static System real(repo::Context process);
};

struct InstallOptions {
  std::optional<std::string> name, repo, agent, env_file, cpu_quota, memory_max, memory_swap_max;
  std::optional<std::uint32_t> members;
  bool user = false;
};

struct UnitSpec {
  std::string name;
  bool user_unit = false;
  std::string user;
  std::filesystem::path env_file;
  std::optional<std::filesystem::path> agent_env_file;
  std::string path;
  std::filesystem::path working_dir;
  std::filesystem::path exe;
  std::vector<std::string> serve_args;
  std::filesystem::path log_file;
  std::optional<std::string> cpu_quota, memory_max, memory_swap_max;
  std::optional<std::uint32_t> tasks_max;
  std::optional<std::uint64_t> limit_fsize;
};

struct Installed {
  std::filesystem::path unit_path;
  std::optional<runner_limits::Limits> limits;
  bool no_swap = false;
};

// One word of an ExecStart= line as systemd splits it: bare when made of
// letters, digits and "/._-=:+,@%", else in double quotes with backslashes and
// quotes escaped. "%" is doubled either way (systemd expands specifiers) and
// "$" too (it expands variables).
std::string quote(std::string_view text);
// A value systemd takes literally to the end of the line (a path after
// WorkingDirectory=, EnvironmentFile=, append:): only "%" doubled.
std::string literal(std::string_view text);
// Refuses text with a control character: a line feed would start another
// setting of the unit.
Result<void> unit_safe(std::string_view what, std::string_view text);

Result<std::string> render_unit(const UnitSpec& spec);

std::optional<std::string> sudo_user(const System& sys);
Result<std::filesystem::path> home_dir(const System& sys);
Result<std::filesystem::path> discover_runner_env(const System& sys, const std::filesystem::path& home,
                                                  const std::optional<std::string>& explicit_path, bool user_only);

// Runs a program to its end: its error text when it cannot start or exits
// non-zero ("{program} {args} failed: {stderr}").
Result<void> run(const System& sys, const std::string& program, const std::vector<std::string>& args);
Result<void> systemctl(const System& sys, bool user, std::vector<std::string> args);

Result<Installed> install(const System& sys, const InstallOptions& options);
Result<void> uninstall(const System& sys, bool user);
Result<std::string> service_status(const System& sys, bool user);

}  // namespace zelk::runner_service
