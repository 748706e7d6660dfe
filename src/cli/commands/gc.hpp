#pragma once
// zelk gc: its record, as its reader fills it from the parsed values.

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::gc {

struct Gc {};
Result<Gc> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::gc
