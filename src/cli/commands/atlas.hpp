#pragma once
// zelk atlas: its record, as its reader fills it from the parsed values.

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::atlas {

struct Atlas {
  bool ai = false;
  bool json = false;
  bool full = false;
};
Result<Atlas> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::atlas
