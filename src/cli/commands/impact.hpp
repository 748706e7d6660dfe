#pragma once
// zelk impact: its record, as its reader fills it from the parsed values.

#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::impact {

struct Impact {
  std::string symbol;
  std::string file;
  bool json = false;
};
Result<Impact> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::impact
