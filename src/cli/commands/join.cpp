// zelk join.

#include "cli/app.hpp"
#include "cli/commands/join.hpp"
#include "cli/commands/reading.hpp"

namespace zelk::app::cmd::join {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("join")
      .about("Join a team mothership with a single token (simplest way)")
      .arg(Arg::positional("token").required().help(
          "The join token from the mothership (base64 string printed by `zelk host start`)"))
      .arg(Arg::option("username").help("Your username"))
      .arg(Arg::option("password").help("Your password"));
}

Result<Join> read(const cli::Matches& m) {
  Join r;
  ZELK_TAKE(r.token, reading::text(m, "token"));
  r.username = m.opt_text("username");
  r.password = m.opt_text("password");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::join
