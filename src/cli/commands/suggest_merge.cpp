// zelk suggest-merge.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::suggest_merge {

cli::Command declare() {
  return cli::Command("suggest-merge")
      .about("(Internal) Generate merge conflict resolution suggestions")
      .hidden()
      .alias("arbitrate")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "change review");
}

}  // namespace zelk::app::cmd::suggest_merge
