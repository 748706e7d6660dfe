// zelk blocks.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::blocks {

cli::Command declare() {
  return cli::Command("blocks")
      .about("Inspect the local block substrate (S0.3+ spike surface)")
      .sub(cli::Command("list").rest())
      .subcommand_required();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::blocks
