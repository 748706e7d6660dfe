// zelk disconnect.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::disconnect {

cli::Command declare() {
  return cli::Command("disconnect")
      .about("Clear the stored cloud token from ~/.zelk/config")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the cloud account and sync");
}

}  // namespace zelk::app::cmd::disconnect
