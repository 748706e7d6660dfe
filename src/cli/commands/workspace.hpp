#pragma once
// zelk workspace: its record, as its reader fills it from the parsed values.

#include <string>
#include <vector>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::workspace {

struct Workspace {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<Workspace> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::workspace
