// zelk scope.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::scope {

cli::Command declare() {
  return cli::Command("scope")
      .about("Canonical scope manifest (AUDIT-CAP-01): show this checkout's repository/worktree/session identity, print the schema, or migrate legacy event rows")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::scope
