#pragma once
// zelk disable: its record, as its reader fills it from the parsed values.

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::disable {

struct Disable {};
Result<Disable> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::disable
