// zelk worktrees.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::worktrees {

cli::Command declare() {
  return cli::Command("worktrees")
      .about("Cross-worktree control plane — every checkout of this repo, which agent is in it, what each is holding, and where two of them are converging on the same symbol. Bare `zelk worktrees` shows the board")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "team radar and checkout coordination");
}

}  // namespace zelk::app::cmd::worktrees
