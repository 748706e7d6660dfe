// zelk distill.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::distill {

cli::Command declare() {
  return cli::Command("distill")
      .about("Distill the dirty working tree into clean, intent-grouped semantic commits — WHAT from the AST diff, WHY from .zelk/intent_log.jsonl")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::distill
