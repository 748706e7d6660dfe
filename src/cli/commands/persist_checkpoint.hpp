#pragma once
// zelk persist-checkpoint: its record, as its reader fills it from the parsed values.

#include <optional>
#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::persist_checkpoint {

struct PersistCheckpoint {
  std::optional<std::string> rewritten;  // post-rewrite: "amend" or "rebase", the pairs on standard input
  std::optional<std::string> push;       // pre-push: the remote the push goes to
};
Result<PersistCheckpoint> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::persist_checkpoint
