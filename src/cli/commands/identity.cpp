// zelk identity.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::identity {

cli::Command declare() {
  return cli::Command("identity")
      .about("Show the repo-local Ed25519 identity (`did:zelk:key/...`) that signs your awareness events so they can't be spoofed by another actor")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "team radar and checkout coordination");
}

}  // namespace zelk::app::cmd::identity
