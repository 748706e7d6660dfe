// zelk worktrees.

#include "cli/app.hpp"
#include "cli/commands/worktrees.hpp"

namespace zelk::app::cmd::worktrees {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("worktrees")
      .about("Cross-worktree control plane — every checkout of this repo, which agent is in it, what each is "
             "holding, and where two of them are converging on the same symbol. Bare `zelk worktrees` shows "
             "the board")
      .arg(Arg::flag("json"))
      .arg(Arg::flag("no_git_status").help(
          "Skip the per-checkout working-tree read (dirty count, drift from trunk)"))
      .arg(Arg::flag("all").help("Include checkouts that are clean and have nobody working in them"))
      .rest();
}

Result<Worktrees> read(const cli::Matches& m) {
  Worktrees r;
  r.json = m.flag("json");
  r.no_git_status = m.flag("no_git_status");
  r.all = m.flag("all");
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "team radar and checkout coordination");
}

}  // namespace zelk::app::cmd::worktrees
