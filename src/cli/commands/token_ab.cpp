// zelk token-ab.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::token_ab {

cli::Command declare() {
  return cli::Command("token-ab")
      .about("(Internal) Token A/B dashboard — p50/p95 measured token/cost deltas by task class and repo size from a scripts/token-ab.sh raw JSONL")
      .hidden()
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "agent sessions and usage");
}

}  // namespace zelk::app::cmd::token_ab
