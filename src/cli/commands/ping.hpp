#pragma once
// zelk ping: its record, as its reader fills it from the parsed values.

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::ping {

struct Ping {};
Result<Ping> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::ping
