// zelk dashboard.

#include "cli/app.hpp"
#include "cli/commands/dashboard.hpp"

namespace zelk::app::cmd::dashboard {

cli::Command declare() {
  return cli::Command("dashboard")
      .about("(Internal) Start the local Web Dashboard")
      .hidden();
}

Result<Dashboard> read(const cli::Matches& m) {
  (void)m;
  return Dashboard{};
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the loop runner, daemons and dashboard");
}

}  // namespace zelk::app::cmd::dashboard
