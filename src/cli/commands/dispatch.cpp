// zelk dispatch.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::dispatch {

cli::Command declare() {
  return cli::Command("dispatch")
      .about("One readable document of what the agents did — to send, not to scroll")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::dispatch
