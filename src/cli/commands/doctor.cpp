// zelk doctor.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::doctor {

cli::Command declare() {
  return cli::Command("doctor")
      .about("Diagnose and repair stuck sessions, orphaned data, and other issues")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::doctor
