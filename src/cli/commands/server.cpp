// zelk server.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::server {

cli::Command declare() {
  return cli::Command("server")
      .about("Connect to a self-hosted Zelk Server for team collaboration")
      .sub(cli::Command("register").rest())
      .sub(cli::Command("login").rest())
      .sub(cli::Command("add-repo").rest())
      .sub(cli::Command("status").rest())
      .subcommand_required();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::server
