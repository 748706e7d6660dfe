// zelk dashboard.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::dashboard {

cli::Command declare() {
  return cli::Command("dashboard")
      .about("(Internal) Start the local Web Dashboard")
      .hidden()
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the loop runner, daemons and dashboard");
}

}  // namespace zelk::app::cmd::dashboard
