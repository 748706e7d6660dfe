// zelk work.

#include "cli/app.hpp"
#include "cli/commands/work.hpp"

namespace zelk::app::cmd::work {

cli::Command declare() {
  return cli::Command("work")
      .about("Open isolated worktrees for parallel coding sessions (a second Claude Code, Codex, or your own "
             "hands), then merge each back AST-aware and recorded in the intent log — no branch-switching, no "
             "lost work")
      .alias("wt")
      .help_when_bare()
      .rest();
}

Result<Work> read(const cli::Matches& m) {
  Work r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "worktrees and the merge driver");
}

}  // namespace zelk::app::cmd::work
