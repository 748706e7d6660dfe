// zelk symphony.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::symphony {

cli::Command declare() {
  return cli::Command("symphony")
      .about("Run Linear-driven development workflows with AI agents")
      .sub(cli::Command("run").rest())
      .sub(cli::Command("status").rest())
      .subcommand_required();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "agent orchestration");
}

}  // namespace zelk::app::cmd::symphony
