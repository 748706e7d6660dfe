#pragma once
// zelk mcp: its record, as its reader fills it from the parsed values.

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::mcp {

struct Mcp {};
Result<Mcp> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::mcp
