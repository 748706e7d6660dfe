// zelk rewind.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::rewind {

cli::Command declare() {
  return cli::Command("rewind")
      .about("Surgically revert a specific function or class to a previous safe state")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::rewind
