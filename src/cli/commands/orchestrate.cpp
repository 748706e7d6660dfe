// zelk orchestrate.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::orchestrate {

cli::Command declare() {
  return cli::Command("orchestrate")
      .about("Run multi-agent orchestration (Duo Mode) — Claude Code + Gemini CLI in parallel")
      .sub(cli::Command("run").rest())
      .sub(cli::Command("status").rest())
      .sub(cli::Command("pause").rest())
      .sub(cli::Command("resume").rest())
      .sub(cli::Command("cancel").rest())
      .sub(cli::Command("list").rest())
      .subcommand_required();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "agent orchestration");
}

}  // namespace zelk::app::cmd::orchestrate
