// zelk explain.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::explain {

cli::Command declare() {
  return cli::Command("explain")
      .about("Explain the intent behind code — trace a function back to the AI conversation that created it")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::explain
