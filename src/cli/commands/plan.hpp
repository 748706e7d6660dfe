#pragma once
// zelk plan: its record, as its reader fills it from the parsed values.

#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::plan {

struct Plan {
  std::string prompt;
};
Result<Plan> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::plan
