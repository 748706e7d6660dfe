// zelk goal-trace.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::goal_trace {

cli::Command declare() {
  return cli::Command("goal-trace")
      .about("Trace logic paths to verify if the codebase supports a behavioral goal (experimental)")
      .alias("prove")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "agent orchestration");
}

}  // namespace zelk::app::cmd::goal_trace
