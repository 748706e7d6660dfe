// zelk change-note.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::change_note {

cli::Command declare() {
  return cli::Command("change-note")
      .about("Change Notes — per-file \"what / why / where it affects\" for a commit, derived from the AST diff + reverse call graph. No AI tokens. Powers the per-file change cards in zelk-shell's Changes view")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "change review");
}

}  // namespace zelk::app::cmd::change_note
