// zelk join.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::join {

cli::Command declare() {
  return cli::Command("join")
      .about("Join a team mothership with a single token (simplest way)")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::join
