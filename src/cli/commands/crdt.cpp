// zelk crdt.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::crdt {

cli::Command declare() {
  return cli::Command("crdt")
      .about("Inspect CRDT doc state (cloud-routed teams)")
      .sub(cli::Command("status").rest())
      .sub(cli::Command("pull").rest())
      .subcommand_required();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "live sync");
}

}  // namespace zelk::app::cmd::crdt
