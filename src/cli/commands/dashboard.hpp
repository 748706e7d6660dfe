#pragma once
// zelk dashboard: its record, as its reader fills it from the parsed values.

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::dashboard {

struct Dashboard {};
Result<Dashboard> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::dashboard
