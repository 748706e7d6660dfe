// zelk resolve.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::resolve {

cli::Command declare() {
  return cli::Command("resolve")
      .about("Drain open function-body conflicts (cloud-routed teams)")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "live sync");
}

}  // namespace zelk::app::cmd::resolve
