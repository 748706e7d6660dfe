#pragma once
// zelk status: its record, as its reader fills it from the parsed values.

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::status {

struct Status {};
Result<Status> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::status
