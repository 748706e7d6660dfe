// zelk propose-plan.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::propose_plan {

cli::Command declare() {
  return cli::Command("propose-plan")
      .about("(Bridge) Render an interactive PlanCard in zelk-shell so the user can approve / cancel a multi-step plan before the Derudur fans out subagents. Prints `build` or `cancel` on stdout for the brain's bash tool to read")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the derudur bridge");
}

}  // namespace zelk::app::cmd::propose_plan
