// zelk share.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::share {

cli::Command declare() {
  return cli::Command("share")
      .about("Push all locally changed functions to the team immediately")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "live sync");
}

}  // namespace zelk::app::cmd::share
