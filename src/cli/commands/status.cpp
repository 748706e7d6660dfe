// zelk status.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::status {

cli::Command declare() {
  return cli::Command("status")
      .about("View current gatekeeper status, semantic checkpoints, and configuration")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::status
