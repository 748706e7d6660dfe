// zelk import.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::import {

cli::Command declare() {
  return cli::Command("import")
      .about("Bring in the agent history that happened before Zelk was installed")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the agent history readers");
}

}  // namespace zelk::app::cmd::import
