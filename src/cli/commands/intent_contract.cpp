// zelk intent-contract.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::intent_contract {

cli::Command declare() {
  return cli::Command("intent-contract")
      .about("The approved intent contract — what an agent is authorised to change, recorded before it starts. approve / show / amend")
      .sub(cli::Command("approve").rest())
      .sub(cli::Command("show").rest())
      .sub(cli::Command("amend").rest())
      .subcommand_required();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::intent_contract
