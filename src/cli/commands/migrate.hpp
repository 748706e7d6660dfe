#pragma once
// zelk migrate: its record, as its reader fills it from the parsed values.

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::migrate {

struct Migrate {
  bool apply = false;
  bool json = false;
};
Result<Migrate> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::migrate
