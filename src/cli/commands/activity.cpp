// zelk activity.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::activity {

cli::Command declare() {
  return cli::Command("activity")
      .about("Team activity feed — recent events emitted by the engine and tools")
      .sub(cli::Command("tail").rest())
      .sub(cli::Command("emit").rest())
      .subcommand_required();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::activity
