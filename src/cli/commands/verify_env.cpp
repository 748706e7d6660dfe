// zelk verify-env.

#include "cli/app.hpp"
#include "cli/commands/verify_env.hpp"

namespace zelk::app::cmd::verify_env {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("verify-env")
      .about("(Internal) Verify semantic safety")
      .hidden()
      .arg(Arg::option("target").short_flag('t'))
      .arg(Arg::positional("pos_target").var_args());
}

Result<VerifyEnv> read(const cli::Matches& m) {
  VerifyEnv r;
  r.target = m.opt_text("target");
  r.pos_target = m.texts("pos_target");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::verify_env
