// zelk runner.

#include "cli/app.hpp"
#include "cli/commands/runner.hpp"

namespace zelk::app::cmd::runner {

cli::Command declare() {
  return cli::Command("runner")
      .about("Runner — turn an always-on box (a VPS, a home server) into a cloud-visible worker that keeps "
             "draining your crew backlog after you close the laptop. `zelk runner register` mints its token; "
             "`zelk runner serve` runs the supervise loop and heartbeats to the app")
      .help_when_bare()
      .rest();
}

Result<Runner> read(const cli::Matches& m) {
  Runner r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the loop runner, daemons and dashboard");
}

}  // namespace zelk::app::cmd::runner
