// zelk connect.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::connect {

cli::Command declare() {
  return cli::Command("connect")
      .about("Connect this CLI to Zelk Cloud (browser approval), or to a team mothership (if --code)")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::connect
