// zelk map.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::map {

cli::Command declare() {
  return cli::Command("map")
      .about("(Internal) Visualize the Semantic Logic Graph")
      .hidden()
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::map
