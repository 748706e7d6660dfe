// zelk verify-env.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::verify_env {

cli::Command declare() {
  return cli::Command("verify-env")
      .about("(Internal) Verify semantic safety")
      .hidden()
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::verify_env
