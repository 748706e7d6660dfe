// zelk replay.

#include "cli/app.hpp"
#include "cli/commands/replay.hpp"

namespace zelk::app::cmd::replay {

cli::Command declare() {
  return cli::Command("replay")
      .about("Replay Lab — re-run a logged objective across N coding agents in isolated git worktrees, then "
             "rank the results by semantic correctness (per-result `zelk pr-review` risk), not just exit "
             "code. `run` executes a replay; `report` shows a saved one. Each run is fed back into the skill "
             "ledger so replaying improves auto-routing")
      .help_when_bare()
      .rest();
}

Result<Replay> read(const cli::Matches& m) {
  Replay r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "change review");
}

}  // namespace zelk::app::cmd::replay
