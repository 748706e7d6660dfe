// zelk egress.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::egress {

cli::Command declare() {
  return cli::Command("egress")
      .about("The agent phase's allowlist — hold it while a run is confined, or read back what a run was refused")
      .help_when_bare()
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::egress
