// zelk generate-stubs.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::generate_stubs {

cli::Command declare() {
  return cli::Command("generate-stubs")
      .about("(Internal) Create compiler-safe dummy logic for Enterprise RBAC")
      .hidden()
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::generate_stubs
