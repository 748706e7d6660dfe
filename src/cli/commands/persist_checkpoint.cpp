// zelk persist-checkpoint.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::persist_checkpoint {

cli::Command declare() {
  return cli::Command("persist-checkpoint")
      .about("(Internal) Persists the checkpoint permanently into the hidden branch")
      .hidden()
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::persist_checkpoint
