// zelk merge.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::merge {

cli::Command declare() {
  return cli::Command("merge")
      .about("Merge another branch into yours at the function level — smarter than git merge")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "live sync");
}

}  // namespace zelk::app::cmd::merge
