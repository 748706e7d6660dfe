#pragma once
// zelk work: its record, as its reader fills it from the parsed values.

#include "work/work/work.hpp"
#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::work {

struct Work {
  zelk::work::WorkSubcommands command;
};
Result<Work> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::work
