// zelk recall.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::recall {

cli::Command declare() {
  return cli::Command("recall")
      .about("Episodic recall — query the cloud's event timeline (events / arc / multi-arc) or summarize a window of local Block envelopes (narrate-blocks). Cloud subcommands need a token from `~/.zelk/config` or `ZELK_CLOUD_TOKEN`; narrate-blocks reads `.zelk/blocks/*.json` directly")
      .help_when_bare()
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "project memory");
}

}  // namespace zelk::app::cmd::recall
