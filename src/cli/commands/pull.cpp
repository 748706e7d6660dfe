// zelk pull.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::pull {

cli::Command declare() {
  return cli::Command("pull")
      .about("Pull teammate changes and apply at function level")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "live sync");
}

}  // namespace zelk::app::cmd::pull
