#pragma once
// zelk refs: its record, as its reader fills it from the parsed values.

#include <string>
#include <vector>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::refs {

struct Refs {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<Refs> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::refs
