// zelk usage.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::usage {

cli::Command declare() {
  return cli::Command("usage")
      .about("Track AI token usage, costs, and budgets across all your agent sessions")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "agent sessions and usage");
}

}  // namespace zelk::app::cmd::usage
