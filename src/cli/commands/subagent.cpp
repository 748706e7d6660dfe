// zelk subagent.

#include "cli/app.hpp"
#include "cli/commands/subagent.hpp"

namespace zelk::app::cmd::subagent {

cli::Command declare() {
  return cli::Command("subagent")
      .about("Spawn or list coding-agent subagents (used by the Zelk Derudur CLI brain to fan out via Bash). "
             "See `zelk subagent --help`")
      .help_when_bare()
      .rest();
}

Result<Subagent> read(const cli::Matches& m) {
  Subagent r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the derudur bridge");
}

}  // namespace zelk::app::cmd::subagent
