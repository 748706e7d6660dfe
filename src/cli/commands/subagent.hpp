/*
 * Holds one record type per subcommand of `zelk subagent` and the variant that carries the chosen
 * one from read to run. The type itself says which subcommand was given, so one without arguments
 * needs no fields.
 */
#pragma once
// zelk subagent: its record, as its reader fills it from the parsed values.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::subagent {

struct Spawn {
  std::string provider;
  std::string prompt;
  std::vector<std::string> zones;
  std::vector<std::size_t> depends_on;
  std::optional<std::string> a2a_task_id;
};
// Adds no fields; the distinct type is what separates a background spawn from a blocking one.
struct SpawnBg : Spawn {};
struct Wait {
  std::size_t task_id = 0;
  std::uint64_t timeout = 1800;  // seconds
};
struct RunDetached {
  std::size_t task_id = 0;
  std::string provider;
  std::string prompt;
};
struct List {};
struct Monitor {
  std::string session_id;
  std::size_t task_id = 0;
  std::size_t tail = 200;  // lines
};
using SubagentCmd = std::variant<Spawn, SpawnBg, Wait, RunDetached, List, Monitor>;

struct Subagent {
  SubagentCmd command;
};
Result<Subagent> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::subagent
