// zelk atlas.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::atlas {

cli::Command declare() {
  return cli::Command("atlas")
      .about("Build a human-readable directory of every symbol — features, components, atoms, and recurring patterns — written to .zelk/atlas.json + atlas.md")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::atlas
