#pragma once
// zelk disconnect: its record, as its reader fills it from the parsed values.

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::disconnect {

struct Disconnect {};
Result<Disconnect> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::disconnect
