// zelk grant.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::grant {

cli::Command declare() {
  return cli::Command("grant")
      .about("Signed, expiring human grants for protected operations (AUDIT-SEC-04): delete / hard reset / force-push need a grant a human issues at a terminal — a logged intent alone never authorizes them")
      .sub(cli::Command("issue").rest())
      .sub(cli::Command("list").rest())
      .sub(cli::Command("revoke").rest())
      .subcommand_required();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "identity keys and trust");
}

}  // namespace zelk::app::cmd::grant
