#pragma once
// zelk egress: its record, as its reader fills it from the parsed values.

#include "env/egress_cmd/egress_cmd.hpp"
#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::egress {

// The body's own set: broker, report.
struct Egress {
  egress_cmd::EgressSubcommands command;
};
Result<Egress> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::egress
