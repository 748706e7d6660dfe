// zelk ping.

#include "cli/app.hpp"
#include "cli/commands/ping.hpp"

namespace zelk::app::cmd::ping {

cli::Command declare() {
  return cli::Command("ping")
      .about("Check connection to mothership — latency, TLS status, online peers");
}

Result<Ping> read(const cli::Matches& m) {
  (void)m;
  return Ping{};
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::ping
