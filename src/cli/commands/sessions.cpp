// zelk sessions.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::sessions {

cli::Command declare() {
  return cli::Command("sessions")
      .about("List and derudu agent sessions")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the agent history readers");
}

}  // namespace zelk::app::cmd::sessions
