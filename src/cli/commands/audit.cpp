// zelk audit.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::audit {

cli::Command declare() {
  return cli::Command("audit")
      .about("Audit the Git history for unsanctioned code pushed without AI intent verification")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::audit
