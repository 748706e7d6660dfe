// zelk diff.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::diff {

cli::Command declare() {
  return cli::Command("diff")
      .about("Semantic diff — function-level changes, not line-level")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "live sync");
}

}  // namespace zelk::app::cmd::diff
