#pragma once
// zelk goal-trace: its record, as its reader fills it from the parsed values.

#include <optional>
#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::goal_trace {

struct GoalTrace {
  std::string goal;
  bool json = false;
  std::optional<std::string> at;
};
Result<GoalTrace> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::goal_trace
