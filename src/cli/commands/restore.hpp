#pragma once
// zelk restore: its record, as its reader fills it from the parsed values.

#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::restore {

struct Restore {
  std::string snapshot_id;
};
Result<Restore> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::restore
