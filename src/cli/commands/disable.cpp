// zelk disable.

#include "cli/app.hpp"
#include "cli/commands/disable.hpp"

#include <iostream>

#include "cli/commands/process_edge.hpp"
#include "setup/enable/capture_switch.hpp"
#include "zelk/repo.hpp"

namespace zelk::app::cmd::disable {

// Declares the disable command and runs it by passing the working directory, standard output and
// an install context, built from the process and the verified program, to zelk::enable::disable.
cli::Command declare() {
  return cli::Command("disable")
      .about("Turn off passive capture — removes Zelk's git hooks. Non-destructive: your semantic history "
             "stays in git; run `zelk enable` to resume");
}

Result<Disable> read(const cli::Matches& m) {
  (void)m;
  return Disable{};
}

Exit run(Context& ctx, const cli::Matches&) {
  auto r = ::zelk::enable::disable(ctx.process.cwd, std::cout, ::zelk::integrations::InstallCtx::current(ctx.process, process_edge::verified_program()));
  // Flushed before the exit is made, so buffered text is not left behind it.
  std::cout.flush();
  return Exit::error_or_success(r);
}

}  // namespace zelk::app::cmd::disable
