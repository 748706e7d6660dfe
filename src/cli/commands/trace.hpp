#pragma once
// zelk trace: its record, as its reader fills it from the parsed values.

#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::trace {

struct Trace {
  std::string function;
};
Result<Trace> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::trace
