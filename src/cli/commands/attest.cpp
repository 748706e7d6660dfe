// zelk attest.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::attest {

cli::Command declare() {
  return cli::Command("attest")
      .about("Verify signed Block attestations from `.zelk/blocks/` (S1 sigstore-live)")
      .sub(cli::Command("verify").rest())
      .sub(cli::Command("list").rest())
      .sub(cli::Command("share").rest())
      .subcommand_required();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::attest
