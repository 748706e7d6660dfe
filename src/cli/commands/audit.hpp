#pragma once
// zelk audit: its record, as its reader fills it from the parsed values.

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::audit {

struct Audit {};
Result<Audit> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::audit
