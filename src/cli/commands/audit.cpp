// zelk audit.

#include "cli/app.hpp"
#include "cli/commands/audit.hpp"

#include <iostream>

#include "rewind/history_audit/history_audit.hpp"

namespace zelk::app::cmd::audit {

// Declares the argument-free `audit` command and runs the history audit on the current directory,
// with its findings going to standard output.
cli::Command declare() {
  return cli::Command("audit")
      .about("Audit the Git history for unsanctioned code pushed without AI intent verification");
}

Result<Audit> read(const cli::Matches& m) {
  (void)m;
  return Audit{};
}

Exit run(Context&, const cli::Matches&) {
  // The path is `.`, so the result depends on where the command is started.
  auto counts = history_audit::run(".", std::cout);
  std::cout.flush();
  return Exit::error_or_success(counts);
}

}  // namespace zelk::app::cmd::audit
