#pragma once
// zelk acp-serve: its record, as its reader fills it from the parsed values.

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::acp_serve {

struct AcpServe {};
Result<AcpServe> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::acp_serve
