// zelk config.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::config {

cli::Command declare() {
  return cli::Command("config")
      .about("Derudu global Zelk configuration (telemetry, api keys)")
      .sub(cli::Command("set").rest())
      .sub(cli::Command("reset-passcode").rest());
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::config
