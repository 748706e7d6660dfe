// zelk restore.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::restore {

cli::Command declare() {
  return cli::Command("restore")
      .about("Go back to a saved snapshot, keeping whatever you have open right now")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::restore
