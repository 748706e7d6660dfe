// zelk plan.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::plan {

cli::Command declare() {
  return cli::Command("plan")
      .about("Plan an architectural objective and decompose into atomic waves")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "agent orchestration");
}

}  // namespace zelk::app::cmd::plan
