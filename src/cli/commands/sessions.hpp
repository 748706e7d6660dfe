#pragma once
// zelk sessions: its record, as its reader fills it from the parsed values.

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::sessions {

struct Sessions {
  bool prune = false;
};
Result<Sessions> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::sessions
