#pragma once
// zelk orchestrate: its record, as its reader fills it from the parsed values.

#include <string>
#include <variant>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::orchestrate {

struct Run {
  std::string objective;
  std::string strategy;
  std::string base;
  bool duo = false;
};
struct Status {};
struct Pause {};
struct Resume {
  std::string base;
};
struct Cancel {};
struct List {};
using OrchestrateSubcommands = std::variant<Run, Status, Pause, Resume, Cancel, List>;
struct Orchestrate {
  OrchestrateSubcommands command;
};
Result<Orchestrate> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::orchestrate
