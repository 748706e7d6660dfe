// zelk carryover.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::carryover {

cli::Command declare() {
  return cli::Command("carryover")
      .about("Assemble a cross-agent carryover from Zelk's semantic record (signed intent log, AST checkpoints, session, working tree) so a *different* brain (claude → gemini → kimi) resumes the work at the exact point. Shelled by the shell brain-swap (`--json`) and used for portable CLI handoff (`--inject --agent gemini` writes the target's context file)")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::carryover
