#pragma once
// zelk import: its record, as its reader fills it from the parsed values.

#include <optional>
#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::import {

struct Import {
  std::optional<std::string> dialect;
  std::optional<std::string> since;
  bool dry_run = false;
  bool push = false;
  bool json = false;
};
Result<Import> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::import
