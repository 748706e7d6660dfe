#pragma once
// zelk init: its record, as its reader fills it from the parsed values.

#include <optional>
#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::init {

struct Init {
  bool force_baseline = false;
  std::optional<std::string> agents;
};
Result<Init> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::init
