// zelk suggest-fix.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::suggest_fix {

cli::Command declare() {
  return cli::Command("suggest-fix")
      .about("Generate patch suggestions for architectural invariant violations (experimental)")
      .alias("fix")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "change review");
}

}  // namespace zelk::app::cmd::suggest_fix
