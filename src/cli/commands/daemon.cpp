// zelk daemon.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::daemon {

cli::Command declare() {
  return cli::Command("daemon")
      .about("(Internal) Start the continuous semantic tracker daemon")
      .hidden()
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "live sync");
}

}  // namespace zelk::app::cmd::daemon
