#pragma once
// zelk dialects: its record, as its reader fills it from the parsed values.

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::dialects {

struct Dialects {
  bool json = false;
};
Result<Dialects> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::dialects
