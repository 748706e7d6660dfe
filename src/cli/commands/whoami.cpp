// zelk whoami.

#include "cli/app.hpp"
#include "cli/commands/whoami.hpp"

namespace zelk::app::cmd::whoami {

cli::Command declare() {
  return cli::Command("whoami")
      .about("Show the current cloud identity (user + org) for the stored token");
}

Result<Whoami> read(const cli::Matches& m) {
  (void)m;
  return Whoami{};
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the cloud account and sync");
}

}  // namespace zelk::app::cmd::whoami
