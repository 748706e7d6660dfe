// zelk crew.

#include "cli/app.hpp"
#include "cli/commands/crew.hpp"

namespace zelk::app::cmd::crew {

cli::Command declare() {
  return cli::Command("crew")
      .about("Crew — hand a stack of work to your agents and they do it on their own, in dependency order. "
             "`zelk crew ready` is the Beads-grade \"what can I work on now\"; `zelk crew add/dep` build the "
             "DAG; `zelk crew run` is the autonomous runner. The legacy `zelk loop ...` name still works as a "
             "hidden alias so nothing breaks")
      .alias("loop")
      .help_when_bare()
      .rest();
}

Result<Loop> read(const cli::Matches& m) {
  Loop r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::crew
