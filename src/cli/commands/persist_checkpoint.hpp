#pragma once
// zelk persist-checkpoint: its record, as its reader fills it from the parsed values.

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::persist_checkpoint {

struct PersistCheckpoint {};
Result<PersistCheckpoint> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::persist_checkpoint
