// zelk dialects.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::dialects {

cli::Command declare() {
  return cli::Command("dialects")
      .about("Which agent CLIs Zelk can read history from, and why one is missing")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the agent history readers");
}

}  // namespace zelk::app::cmd::dialects
