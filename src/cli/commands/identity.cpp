// zelk identity.

#include <iostream>

#include "awareness/radar_cmd/radar_cmd.hpp"
#include "cli/app.hpp"
#include "cli/commands/identity.hpp"

namespace zelk::app::cmd::identity {

// Passes the json flag and both output streams, each with its own colour setting, to
// radar_cmd::run_identity and turns the integer it returns into the exit status.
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

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const int status = radar_cmd::run_identity(ctx.process, record->json,
                                             {std::cout, std::cerr, ctx.colour_stdout, ctx.colour_stderr});
  // Flushed before the status is turned into an exit, so buffered text goes out on the failing
  // path too.
  std::cout.flush();
  return Exit::status_if_nonzero(status);
}

}  // namespace zelk::app::cmd::identity
