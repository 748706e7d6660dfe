#pragma once
// zelk crew (also `zelk loop`): its record, one of the 22 verbs as its reader fills it.

#include "worklog/crew_cmd/crew_cmd.hpp"
#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::crew {

struct Loop {
  crew_cmd::LoopSubcommands command;
};
Result<Loop> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::crew
