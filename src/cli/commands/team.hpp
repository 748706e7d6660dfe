#pragma once
// zelk team: its record, as its reader fills it from the parsed values.

#include <string>
#include <vector>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::team {

struct Team {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<Team> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::team
