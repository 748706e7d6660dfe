#pragma once
// zelk distill: its record, as its reader fills it from the parsed values.

#include <cstddef>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::distill {

struct Distill {
  bool dry_run = false;
  bool json = false;
  bool include_untracked = false;
  std::size_t max_groups = 0;
};
Result<Distill> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::distill
