#pragma once
// The API keys a runner box runs agents with: `agent.env` beside the runner
// token file, loaded by the runner's unit, and the table of how each agent
// can be signed in.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/runner_service/runner_service.hpp"
#include "zelk/error.hpp"

namespace zelk::runner_creds {

struct AgentAuthWays {
  std::string_view agent;
  std::string_view env_var;
  std::string_view credentials_file;  // relative to the home directory
  std::string_view login_command;
};

struct CredSummary {
  std::string agent;
  std::string env_var;
  std::string masked;
};

const std::vector<AgentAuthWays>& table();
std::string known_agents();
// The name trimmed and lower-cased must be one of the table's.
std::optional<AgentAuthWays> ways_for(std::string_view agent);

Result<std::filesystem::path> creds_path(const runner_service::System& sys);
Result<std::filesystem::path> set(const runner_service::System& sys, std::string_view agent, std::string_view key);
Result<bool> clear(const runner_service::System& sys, std::string_view agent);
Result<std::vector<CredSummary>> list(const runner_service::System& sys);

std::map<std::string, std::string> parse_env(std::string_view text);
std::string render_env(const std::map<std::string, std::string>& vars);
// All but the last four characters hidden: "…" alone below five characters.
std::string mask(std::string_view key);
std::string perm_hint(const std::filesystem::path& path, int err, std::string_view verb);

}  // namespace zelk::runner_creds
