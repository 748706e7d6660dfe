// zelk dashboard.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/dashboard.hpp"
#include "dashboard/server/server.hpp"

namespace zelk::app::cmd::dashboard {

// Declares the hidden dashboard command and runs it: the server is started on its default port,
// then run blocks in wait until serving ends.
cli::Command declare() {
  return cli::Command("dashboard")
      .about("(Internal) Start the local Web Dashboard")
      .hidden();
}

Result<Dashboard> read(const cli::Matches& m) {
  (void)m;
  return Dashboard{};
}

Exit run(Context& ctx, const cli::Matches&) {
  auto running = server::start_dashboard(ctx.process, server::kDefaultPort, std::cout, ctx.colour_stdout);
  // A failed start leaves no server to wait on, so it is reported here and ends with status 1.
  if (!running) {
    std::cerr << styled(ctx.colour_stderr, "\x1b[1;31m", "Error:") << " " << running.error().message << "\n";
    return Exit::status(1);
  }
  // Serves until the process is stopped.
  running->server->wait();
  return Exit::success();
}

}  // namespace zelk::app::cmd::dashboard
