#pragma once
// zelk outbox: its record, as its reader fills it from the parsed values.

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::outbox {

struct Outbox {
  bool flush = false;
};
Result<Outbox> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::outbox
