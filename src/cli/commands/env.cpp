// zelk env.

#include "cli/commands/commands.hpp"
#include "cli/commands/records.hpp"

namespace zelk::app::cmd::env {

cli::Command declare() {
  return cli::Command("env")
      .about("Declare this project's environment — toolchains, packages, services — seal it, and bring this "
             "machine to it")
      .help_when_bare()
      .rest();
}

Result<Env> read(const cli::Matches& m) {
  Env r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::env
