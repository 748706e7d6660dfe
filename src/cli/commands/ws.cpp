// zelk ws.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::ws {

cli::Command declare() {
  return cli::Command("ws")
      .about("Live WebSocket diagnostics — observe server frames or AG-UI events")
      .sub(cli::Command("listen").rest())
      .subcommand_required();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "live sync");
}

}  // namespace zelk::app::cmd::ws
