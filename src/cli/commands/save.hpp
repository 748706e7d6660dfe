#pragma once
// zelk save: its record, as its reader fills it from the parsed values.

#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::save {

struct Save {
  std::string message;
  bool no_git = false;
};
Result<Save> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::save
