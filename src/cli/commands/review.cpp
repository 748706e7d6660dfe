// zelk review.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::review {

cli::Command declare() {
  return cli::Command("review")
      .about("PR review inbox — list/show prior `pr-review --json` reports")
      .help_when_bare()
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "change review");
}

}  // namespace zelk::app::cmd::review
