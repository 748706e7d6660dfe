// zelk execute.

#include <unistd.h>

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/execute.hpp"
#include "orchestrate/planner/planner.hpp"

namespace zelk::app::cmd::execute {

cli::Command declare() {
  return cli::Command("execute")
      .about("Execute the currently planned milestone in atomic, AST-verified waves");
}

Result<Execute> read(const cli::Matches& m) {
  (void)m;
  return Execute{};
}

// The waves of the active plan, shown on standard error and handed over; always success.
Exit run(Context& ctx, const cli::Matches&) {
  planner::Console console{std::cerr, ctx.colour_stderr, false, nullptr, ::isatty(STDERR_FILENO) == 1};
  planner::execute_wave(ctx.process, console);
  return Exit::success();
}

}  // namespace zelk::app::cmd::execute
