#pragma once
// zelk rewind: its record, as its reader fills it from the parsed values.

#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::rewind {

struct Rewind {
  std::string identifier;
  std::string file_path;
  bool amnesia = false;
  bool preview = false;
  bool json = false;
  bool undo = false;
};
Result<Rewind> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::rewind
