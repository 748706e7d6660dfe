// zelk team.

#include "cli/app.hpp"
#include "cli/commands/team.hpp"

namespace zelk::app::cmd::team {

cli::Command declare() {
  return cli::Command("team")
      .about("Derudu team-linked repos — control which projects sync through the mothership")
      .help_when_bare()
      .rest();
}

Result<Team> read(const cli::Matches& m) {
  Team r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::team
