// zelk snapshot.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::snapshot {

cli::Command declare() {
  return cli::Command("snapshot")
      .about("Save the whole project — commits and open edits — so you can come back to it")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::snapshot
