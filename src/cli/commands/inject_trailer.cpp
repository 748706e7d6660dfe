// zelk inject-trailer.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::inject_trailer {

cli::Command declare() {
  return cli::Command("inject-trailer")
      .about("(Internal) Injects the Zelk-Checkpoint Trailer into the commit message")
      .hidden()
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::inject_trailer
