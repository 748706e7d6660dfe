// zelk enable.

#include "cli/app.hpp"
#include "cli/commands/enable.hpp"

#include <iostream>

#include "cli/commands/process_edge.hpp"
#include "setup/enable/capture_switch.hpp"

namespace zelk::app::cmd::enable {

// Declares the enable command and runs it by handing the working directory, the quiet flag, the
// verified program and the PATH value to zelk::enable::run, which prints to standard output.
cli::Command declare() {
  using cli::Arg;
  return cli::Command("enable")
      .about("Turn on passive semantic capture — the no-MCP, no-wizard drop-in. Installs Zelk's git hooks so "
             "every commit records a semantic checkpoint (what changed, why, by which agent), working with "
             "whatever coding agent you already use. Idempotent; `zelk init` is the full setup")
      .arg(Arg::flag("quiet").help("Install silently (for scripts / CI) — skip the summary output"));
}

Result<Enable> read(const cli::Matches& m) {
  Enable r;
  r.quiet = m.flag("quiet");
  return r;
}

Exit run(Context&, const cli::Matches& m) {
  // Qualified from zelk down, because plain enable would name this command's own namespace here.
  // The flag is taken straight from the parsed values, not through read.
  auto r = ::zelk::enable::run(process_edge::cwd(), m.flag("quiet"), process_edge::verified_program(),
                               process_edge::env("PATH"), std::cout);
  std::cout.flush();
  return Exit::error_or_success(r);
}

}  // namespace zelk::app::cmd::enable
