#pragma once
// zelk share: its record, as its reader fills it from the parsed values.

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::share {

struct Share {};
Result<Share> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::share
