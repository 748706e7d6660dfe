#pragma once
// zelk whoami: its record, as its reader fills it from the parsed values.

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::whoami {

struct Whoami {};
Result<Whoami> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::whoami
