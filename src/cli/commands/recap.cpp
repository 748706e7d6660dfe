// zelk recap.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::recap {

cli::Command declare() {
  return cli::Command("recap")
      .about("What you did, what the team did, and how that is trending")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::recap
