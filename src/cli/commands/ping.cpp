// zelk ping.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/ping.hpp"
#include "cloud/team_host/team_host.hpp"

namespace zelk::app::cmd::ping {

// Checks the connection to the cloud by handing the process context and both output streams to
// team_host::ping. There are no arguments, so the record is empty and exists to keep the
// read-then-run shape; the exit status is that of the ping.
cli::Command declare() {
  return cli::Command("ping")
      .about("Check connection to mothership — latency, TLS status, online peers");
}

Result<Ping> read(const cli::Matches& m) {
  (void)m;
  return Ping{};
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const team_host::Setup setup{ctx.process, std::cout, std::cerr, ctx.colour_stdout};
  int status = team_host::ping(setup);
  std::cout.flush();
  return Exit::status_if_nonzero(status);
}

}  // namespace zelk::app::cmd::ping
