// zelk identity.

#include "cli/app.hpp"
#include "cli/commands/identity.hpp"

namespace zelk::app::cmd::identity {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("identity")
      .about("Show the repo-local Ed25519 identity (`did:zelk:key/...`) that signs your awareness events so "
             "they can't be spoofed by another actor")
      .arg(Arg::flag("json"));
}

Result<Identity> read(const cli::Matches& m) {
  Identity r;
  r.json = m.flag("json");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "team radar and checkout coordination");
}

}  // namespace zelk::app::cmd::identity
