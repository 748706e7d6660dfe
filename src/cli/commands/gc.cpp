// zelk gc.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::gc {

cli::Command declare() {
  return cli::Command("gc")
      .about("(Internal) Semantic Compaction: Prune implicit history")
      .hidden()
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::gc
