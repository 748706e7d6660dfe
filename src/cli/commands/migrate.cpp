// zelk migrate.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::migrate {

cli::Command declare() {
  return cli::Command("migrate")
      .about("Bring instructions from other AI IDEs into the shared AGENTS.md every agent reads (.cursorrules, .cursor/rules/, .windsurfrules, .clinerules, copilot-instructions, GEMINI.md). Reports by default; `--apply` writes. Source files are never modified")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "agent integrations and plugins");
}

}  // namespace zelk::app::cmd::migrate
