// zelk whoami.

#include "cli/app.hpp"
#include "cli/commands/whoami.hpp"

#include <iostream>

#include "cloud/cloud_connect/cloud_connect.hpp"

namespace zelk::app::cmd::whoami {

// Declares whoami with no arguments and leaves the lookup to cloud_connect::whoami, which writes
// to standard output. With nothing to parse, read cannot fail and run does not call it.
cli::Command declare() {
  return cli::Command("whoami")
      .about("Show the current cloud identity (user + org) for the stored token");
}

Result<Whoami> read(const cli::Matches& m) {
  (void)m;
  return Whoami{};
}

Exit run(Context& ctx, const cli::Matches&) {
  return Exit::cross_stdout_or_success(cloud_connect::whoami(ctx.process, {std::cout, ctx.colour_stdout}));
}

}  // namespace zelk::app::cmd::whoami
