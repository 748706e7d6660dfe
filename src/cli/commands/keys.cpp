// zelk keys.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::keys {

cli::Command declare() {
  return cli::Command("keys")
      .about("Derudu end-to-end encryption keys (W6)")
      .help_when_bare()
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "identity keys and trust");
}

}  // namespace zelk::app::cmd::keys
