// zelk init.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::init {

cli::Command declare() {
  return cli::Command("init")
      .about("Initialize Zelk in this repository with an interactive setup wizard")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::init
