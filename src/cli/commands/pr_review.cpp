// zelk pr-review.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::pr_review {

cli::Command declare() {
  return cli::Command("pr-review")
      .about("Perform a high-fidelity semantic review of code changes against a base branch")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "change review");
}

}  // namespace zelk::app::cmd::pr_review
