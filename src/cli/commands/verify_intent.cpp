// zelk verify-intent.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::verify_intent {

cli::Command declare() {
  return cli::Command("verify-intent")
      .about("Verify the STAGED change against the approved intent contract. Exits non-zero when a protected or exported symbol was removed without approval — this is what blocks the commit")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::verify_intent
