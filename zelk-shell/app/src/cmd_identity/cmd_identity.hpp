#pragma once
// Who the local user is in a repository's team: the team roster's answer
// classified ("clear", "needs_confirm", "unclaimed", "not_on_roster"), with
// the likely roster entry and the teammates with the most commits.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk_shell::cmd_identity {

// What the team roster knows of the user in a repository.
struct TeamIdentity {
  std::string email, name, effective_name, effective_handle;
  bool in_team = false;
  bool claimed = false;
};
using TeamIdentityFn = std::function<zelk::Result<TeamIdentity>(const std::string& repo_root)>;

struct TeamMember {
  std::string email, name, handle;
  std::uint32_t commits = 0;
  std::vector<std::string> also_emails;
  std::optional<std::string> github_login;
};
// The members of .zelk/team/team.json in file order; none when it is missing,
// unreadable or not the record.
std::optional<std::vector<TeamMember>> read_team(const std::filesystem::path& repo_root);

std::string repo_name_of(const std::string& repo_root);
std::optional<std::string> best_guess_for(const std::filesystem::path& repo_root, const std::string& email);
zelk::Json candidates_for(const std::filesystem::path& repo_root);

zelk::Result<zelk::Json> identity_status(const std::string& repo_root, const TeamIdentityFn& team_identity);

}  // namespace zelk_shell::cmd_identity
