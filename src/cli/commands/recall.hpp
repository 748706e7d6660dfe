#pragma once
// zelk recall: its record, as its reader fills it from the parsed values.

#include <string>
#include <vector>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::recall {

struct Recall {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<Recall> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::recall
