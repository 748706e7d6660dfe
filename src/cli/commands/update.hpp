#pragma once
// zelk update: its record, as its reader fills it from the parsed values.

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::update {

struct Update {};
Result<Update> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::update
