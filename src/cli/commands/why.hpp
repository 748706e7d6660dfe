#pragma once
// zelk why: its record, as its reader fills it from the parsed values.

#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::why {

struct Why {
  std::string target;
  bool json = false;
};
Result<Why> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::why
