// zelk agent-card.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::agent_card {

cli::Command declare() {
  return cli::Command("agent-card")
      .about("S2-AC: A2A v1.2 Agent Card discovery. Fetches the unauthenticated `/.well-known/agent-card.json` from the configured cloud (or from `--cloud <url>`) and renders the advertised skills, capabilities, and the `/api/v2/a2a/messages` endpoint URL. Useful for: (a) confirming a new deployment advertises the skills you expect, (b) sanity-checking a teammate's cloud before sending an A2A message, (c) capturing the card into a fixture without curl + jq")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the cloud account and sync");
}

}  // namespace zelk::app::cmd::agent_card
