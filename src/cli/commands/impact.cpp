// zelk impact.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::impact {

cli::Command declare() {
  return cli::Command("impact")
      .about("Blast radius for one symbol — who depends on it and which user-facing features ride on it, from the reverse call graph. No AI tokens. Powers the \"N things depend on this\" pre-flight before a surgical Rewind, so you see the fallout *before* you restore")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::impact
