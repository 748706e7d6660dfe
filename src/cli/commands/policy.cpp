// zelk policy.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::policy {

cli::Command declare() {
  return cli::Command("policy")
      .about("Derudu Architectural Invariant Policy Packs")
      .sub(cli::Command("add").rest())
      .sub(cli::Command("list").rest())
      .subcommand_required();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "change review");
}

}  // namespace zelk::app::cmd::policy
