// zelk intent-vs-actual.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::intent_vs_actual {

cli::Command declare() {
  return cli::Command("intent-vs-actual")
      .about("Intent Inspector — compare a commit's stated intent against its actual AST delta. Powers the IntentInspector pane in zelk-shell")
      .sub(cli::Command("list").rest())
      .sub(cli::Command("show").rest())
      .subcommand_required();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::intent_vs_actual
