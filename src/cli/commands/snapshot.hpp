#pragma once
// zelk snapshot: its record, as its reader fills it from the parsed values.

#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::snapshot {

struct Snapshot {
  std::string description;
};
Result<Snapshot> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::snapshot
