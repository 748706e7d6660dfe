// zelk save.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::save {

cli::Command declare() {
  return cli::Command("save")
      .about("Save your work — snapshot + intent + git commit + auto-push to team (one command)")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::save
