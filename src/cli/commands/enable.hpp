#pragma once
// zelk enable: its record, as its reader fills it from the parsed values.

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::enable {

struct Enable {
  bool quiet = false;
};
Result<Enable> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::enable
