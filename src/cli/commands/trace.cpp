// zelk trace.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::trace {

cli::Command declare() {
  return cli::Command("trace")
      .about("Trace a function — who changed it, every version, with intent")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::trace
