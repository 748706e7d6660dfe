// zelk daemon.

#include "cli/app.hpp"
#include "cli/commands/daemon.hpp"

#include <iostream>

#include "live/live_cmd/live_cmd.hpp"

namespace zelk::app::cmd::daemon {

// Declares the hidden daemon command and runs it by handing the process context and both standard
// streams to live_cmd::daemon, whose outcome becomes the exit; the parsed values go unused.
cli::Command declare() {
  return cli::Command("daemon")
      .about("(Internal) Start the continuous semantic tracker daemon")
      .hidden();
}

Result<Daemon> read(const cli::Matches& m) {
  (void)m;
  return Daemon{};
}

Exit run(Context& ctx, const cli::Matches&) {
  auto done = live_cmd::daemon(ctx.process, {std::cout, std::cerr, ctx.colour_stdout});
  std::cout.flush();
  return Exit::error_or_success(done);
}

}  // namespace zelk::app::cmd::daemon
