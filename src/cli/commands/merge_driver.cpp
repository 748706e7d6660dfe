// zelk merge-driver.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::merge_driver {

cli::Command declare() {
  return cli::Command("merge-driver")
      .about("AST-aware git merge driver (ZELK-44): parallel agents editing DIFFERENT functions in the SAME file merge cleanly instead of producing textual conflicts. Run `--install` once per clone, then git invokes the driver automatically for *.rs/*.ts/*.tsx/*.py/*.go. On any doubt (parse failure, unsupported language) it falls back to `git merge-file` — never worse than stock git")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "worktrees and the merge driver");
}

}  // namespace zelk::app::cmd::merge_driver
