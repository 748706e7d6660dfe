#pragma once
// zelk resolve: its record, as its reader fills it from the parsed values.

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::resolve {

struct Resolve {
  bool list = false;
  bool interactive = false;
};
Result<Resolve> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::resolve
