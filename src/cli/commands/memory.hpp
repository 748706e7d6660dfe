#pragma once
// zelk memory: its record, as its reader fills it from the parsed values.

#include <string>
#include <vector>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::memory {

struct Memory {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<Memory> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::memory
