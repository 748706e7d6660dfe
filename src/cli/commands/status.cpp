// zelk status.

#include <unistd.h>

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/status.hpp"
#include "health/status_report/status_report.hpp"

namespace zelk::app::cmd::status {

// Prints the status report. The command declares no arguments, so read gives an empty record, and
// run passes the process context, this process's pid and both output streams to the report's
// printer.
cli::Command declare() {
  return cli::Command("status")
      .about("View current gatekeeper status, semantic checkpoints, and configuration");
}

Result<Status> read(const cli::Matches& m) {
  (void)m;
  return Status{};
}

Exit run(Context& ctx, const cli::Matches& m) {
  if (auto record = read(m); !record) return Exit::error(record.error().message);
  status_report::print(ctx.process, static_cast<std::uint32_t>(::getpid()), ctx.colour_stdout, std::cout, &std::cerr);
  return Exit::success();
}

}  // namespace zelk::app::cmd::status
