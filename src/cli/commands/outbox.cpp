// zelk outbox.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::outbox {

cli::Command declare() {
  return cli::Command("outbox")
      .about("Show payloads parked locally after failed cloud transports; --flush retries them now")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "live sync");
}

}  // namespace zelk::app::cmd::outbox
