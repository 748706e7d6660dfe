#pragma once
// Keeps the sync daemon (`zelk daemon`) running after sign-in: as the user
// unit `zelk-daemon.service`, else started directly in a session of its own.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::daemon_install {

inline constexpr std::string_view kUnitName = "zelk-daemon.service";

struct System {
  repo::Context process;  // HOME from its variables, the current directory
  std::function<Result<std::filesystem::path>()> exe;
  // `systemctl` with the arguments, on the user's terminal; its exit code.
  std::function<Result<int>(const std::vector<std::string>& args)> systemctl;

  static System real(repo::Context process);
};

// The unit text; an error for a home or program path that a unit cannot carry.
Result<std::string> unit_text(const std::filesystem::path& home, const std::filesystem::path& program);

// "systemd --user unit <path>" or "nohup daemon (pid <n>)".
Result<std::string> install(const System& sys);

}  // namespace zelk::daemon_install
