// zelk restore-symbol.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::restore_symbol {

cli::Command declare() {
  return cli::Command("restore-symbol")
      .about("Put one deleted symbol back from the approved baseline, stage it, and re-run verification. Leaves every other change the agent made intact")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::restore_symbol
