#pragma once
// zelk replay: its record, as its reader fills it from the parsed values.

#include <string>
#include <vector>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::replay {

struct Replay {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<Replay> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::replay
