#pragma once
// What a new terminal runs: the profiles kept in the preferences file's
// terminal section, seeded from the installed shells the first time they are
// asked for, and the default profile.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cmd_settings_prefs/cmd_settings_prefs.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk_shell::cmd_terminal_profiles {

using cmd_settings_prefs::TerminalProfile;

// The system's list of shells; tests give their own.
inline const std::filesystem::path kEtcShells = "/etc/shells";

// $SHELL (else /bin/zsh), then the list's shells, each once and only when
// something is at its path; never empty: a lone "zsh" profile for the first
// candidate when none is there.
std::vector<TerminalProfile> seed_profiles(const zelk::repo::Context& context,
                                           const std::filesystem::path& shells = kEtcShells);

// The stored profiles; seeded and stored (under the preferences lock) when
// there are none yet. A failed store still gives the seeded list.
zelk::Result<std::vector<TerminalProfile>> terminal_profile_list(const zelk::repo::Context& context,
                                                                 const std::filesystem::path& shells = kEtcShells);
// The first profile with this id, byte for byte.
zelk::Result<std::optional<TerminalProfile>> terminal_profile_get(const zelk::repo::Context& context, std::string_view id,
                                                                  const std::filesystem::path& shells = kEtcShells);
// The stored default when a profile has it, else the first profile's id.
zelk::Result<std::optional<std::string>> terminal_profile_default(const zelk::repo::Context& context,
                                                                  const std::filesystem::path& shells = kEtcShells);
// "unknown terminal profile: {}" for an id no profile has; nothing written then.
zelk::Result<void> terminal_profile_set_default(const zelk::repo::Context& context, std::string_view id,
                                                const std::filesystem::path& shells = kEtcShells);

struct TerminalLaunch {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  bool shell_integration = true;
};
// The profile named (else the default, else the first) of the stored or
// seeded list; shell integration only when the profile and the global switch
// both allow it. Writes nothing and never fails.
TerminalLaunch resolve_terminal_launch(const zelk::repo::Context& context, std::string_view cwd,
                                       const std::optional<std::string>& profile_id,
                                       const std::filesystem::path& shells = kEtcShells);

}  // namespace zelk_shell::cmd_terminal_profiles
