// zelk recall.

#include "cli/commands/commands.hpp"
#include "cli/commands/records.hpp"

namespace zelk::app::cmd::recall {

cli::Command declare() {
  return cli::Command("recall")
      .about("Episodic recall — query the cloud's event timeline (events / arc / multi-arc) or summarize a "
             "window of local Block envelopes (narrate-blocks). Cloud subcommands need a token from "
             "`~/.zelk/config` or `ZELK_CLOUD_TOKEN`; narrate-blocks reads `.zelk/blocks/*.json` directly")
      .help_when_bare()
      .rest();
}

Result<Recall> read(const cli::Matches& m) {
  Recall r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "project memory");
}

}  // namespace zelk::app::cmd::recall
