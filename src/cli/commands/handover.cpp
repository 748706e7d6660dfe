// zelk handover.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::handover {

cli::Command declare() {
  return cli::Command("handover")
      .about("Generate a dense, token-optimized XML context block to pass to another AI agent")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::handover
