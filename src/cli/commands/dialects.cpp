// zelk dialects.

#include "cli/app.hpp"
#include "cli/commands/dialects.hpp"

namespace zelk::app::cmd::dialects {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("dialects")
      .about("Which agent CLIs Zelk can read history from, and why one is missing.\n\n"
             "Four are built in. Any other agent is a manifest in `~/.zelk/dialects/` — a JSON file naming "
             "where that CLI keeps its transcripts and how to recognise a prompt in them. See "
             "docs/AGENT_PLUGINS.md.")
      .arg(Arg::flag("json").help("Emit the table as JSON"));
}

Result<Dialects> read(const cli::Matches& m) {
  Dialects r;
  r.json = m.flag("json");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the agent history readers");
}

}  // namespace zelk::app::cmd::dialects
