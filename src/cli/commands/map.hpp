#pragma once
// zelk map: its record, as its reader fills it from the parsed values.

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::map {

struct Map {};
Result<Map> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::map
