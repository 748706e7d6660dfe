// zelk daemon.

#include "cli/app.hpp"
#include "cli/commands/daemon.hpp"

namespace zelk::app::cmd::daemon {

cli::Command declare() {
  return cli::Command("daemon")
      .about("(Internal) Start the continuous semantic tracker daemon")
      .hidden();
}

Result<Daemon> read(const cli::Matches& m) {
  (void)m;
  return Daemon{};
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "live sync");
}

}  // namespace zelk::app::cmd::daemon
