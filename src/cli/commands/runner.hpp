#pragma once
// zelk runner: its record, as its reader fills it from the parsed values.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::runner {

struct Register {
  std::string name;
  std::optional<std::string> repo;
  std::string agents = "claude";  // comma-separated, as typed
};
struct Serve {
  std::optional<std::string> name;
  std::string agent = "claude";
  std::optional<std::string> repo;
  std::int64_t lease_secs = 1800;
  std::uint64_t poll_secs = 20;
  bool once = false;
  bool git_sync = false;
  bool all_projects = false;
  std::optional<std::string> workspaces_root;
};
struct Status {};
struct Install {
  bool user = false;
  std::optional<std::string> name, repo, agent, env_file, cpu_quota, memory_max, memory_swap_max;
  std::optional<std::uint32_t> members;
};
struct Uninstall {
  bool user = false;
};
struct Service {
  bool user = false;
};

struct CredsSet {
  std::string agent;
  std::optional<std::string> key;
  bool key_stdin = false;
};
struct CredsList {};
struct CredsClear {
  std::string agent;
};
using CredsAction = std::variant<CredsSet, CredsList, CredsClear>;
struct Creds {
  CredsAction action;
};

using RunnerSubcommands = std::variant<Register, Serve, Status, Install, Uninstall, Service, Creds>;
struct Runner {
  RunnerSubcommands command;
};
Result<Runner> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::runner
