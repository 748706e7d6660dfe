// zelk goals.

#include "cli/app.hpp"
#include "cli/commands/goals.hpp"

namespace zelk::app::cmd::goals {

cli::Command declare() {
  return cli::Command("goals")
      .about("Keep what you build tied to the goal it serves — and prove it in the code")
      .help_when_bare()
      .rest();
}

Result<Goals> read(const cli::Matches& m) {
  Goals r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the loop runner, daemons and dashboard");
}

}  // namespace zelk::app::cmd::goals
