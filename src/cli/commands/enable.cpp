// zelk enable.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::enable {

cli::Command declare() {
  return cli::Command("enable")
      .about("Turn on passive semantic capture — the no-MCP, no-wizard drop-in. Installs Zelk's git hooks so every commit records a semantic checkpoint (what changed, why, by which agent), working with whatever coding agent you already use. Idempotent; `zelk init` is the full setup")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::enable
