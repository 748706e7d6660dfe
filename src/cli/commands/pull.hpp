#pragma once
// zelk pull: its record, as its reader fills it from the parsed values.

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::pull {

struct Pull {
  bool dry_run = false;
  bool allow_red = false;
};
Result<Pull> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::pull
