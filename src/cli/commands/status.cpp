// zelk status.

#include "cli/app.hpp"
#include "cli/commands/status.hpp"

namespace zelk::app::cmd::status {

cli::Command declare() {
  return cli::Command("status")
      .about("View current gatekeeper status, semantic checkpoints, and configuration");
}

Result<Status> read(const cli::Matches& m) {
  (void)m;
  return Status{};
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::status
