#pragma once
// zelk merge: its record, as its reader fills it from the parsed values.

#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::merge {

struct Merge {
  std::string branch;
  bool dry_run = false;
  bool auto_ = false;
};
Result<Merge> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::merge
