// zelk access.

#include "cli/commands/commands.hpp"
#include "cli/commands/records.hpp"

namespace zelk::app::cmd::access {

cli::Command declare() {
  return cli::Command("access")
      .about("Agent access control — issue, list and revoke the org's API keys and per-agent scope grants "
             "(the console's Access page, from the terminal). Admin only; runs with your human cloud token, "
             "names the org with --org")
      .help_when_bare()
      .rest();
}

Result<Access> read(const cli::Matches& m) {
  Access r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::access
