// zelk resume.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::resume {

cli::Command declare() {
  return cli::Command("resume")
      .about("Resume work. With a branch: switch to it and show its session context. With no branch: consume a cross-agent carryover that a previous brain injected into this repo's context file (the Track-A handoff `zelk carryover --inject` wrote)")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::resume
