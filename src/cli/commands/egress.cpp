// zelk egress.

#include "cli/commands/commands.hpp"
#include "cli/commands/records.hpp"

namespace zelk::app::cmd::egress {

cli::Command declare() {
  return cli::Command("egress")
      .about("The agent phase's allowlist — hold it while a run is confined, or read back what a run was "
             "refused")
      .help_when_bare()
      .rest();
}

Result<Egress> read(const cli::Matches& m) {
  Egress r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::egress
