#pragma once
// zelk daemon: its record, as its reader fills it from the parsed values.

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::daemon {

struct Daemon {};
Result<Daemon> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::daemon
