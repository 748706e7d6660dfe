#pragma once
// zelk identity: its record, as its reader fills it from the parsed values.

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::identity {

struct Identity {
  bool json = false;
};
Result<Identity> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::identity
