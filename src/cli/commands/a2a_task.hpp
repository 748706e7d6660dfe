#pragma once
// zelk a2a-task: its record, as its reader fills it from the parsed values.

#include <string>
#include <vector>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::a2a_task {

struct A2aTask {
  std::vector<std::string> args;  // the words after the command, for its nested set
};
Result<A2aTask> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::a2a_task
