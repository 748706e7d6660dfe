// zelk host.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::host {

cli::Command declare() {
  return cli::Command("host")
      .about("Run a mothership server — your machine becomes the team's collaboration hub (P2P, no cloud)")
      .sub(cli::Command("start").rest())
      .sub(cli::Command("invite").rest())
      .sub(cli::Command("users").rest())
      .sub(cli::Command("kick").rest())
      .sub(cli::Command("status").rest())
      .sub(cli::Command("stop").rest())
      .sub(cli::Command("uninstall").rest())
      .subcommand_required();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the host service");
}

}  // namespace zelk::app::cmd::host
