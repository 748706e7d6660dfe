// zelk env.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::env {

cli::Command declare() {
  return cli::Command("env")
      .about("Declare this project's environment — toolchains, packages, services — seal it, and bring this machine to it")
      .help_when_bare()
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::env
