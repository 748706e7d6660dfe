#pragma once
// zelk execute: its record, as its reader fills it from the parsed values.

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::execute {

struct Execute {};
Result<Execute> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::execute
