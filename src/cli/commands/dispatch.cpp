// zelk dispatch.

#include "cli/app.hpp"
#include "cli/commands/dispatch.hpp"

namespace zelk::app::cmd::dispatch {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("dispatch")
      .about("One readable document of what the agents did — to send, not to scroll.\n\n"
             "Pick a window, some repos and a branch, and get the week assembled: what changed at the symbol "
             "level, the intent each agent declared, the prompt the person actually typed, and the goals it "
             "proved. `--markdown` or `--out FILE` gives the shareable form.")
      .arg(Arg::option("since").help("The window: `1d`, `1w`, `30d`, or `2026-01-01`"))
      .arg(Arg::option("repos").help("Comma-separated repository paths; defaults to this one"))
      .arg(Arg::option("branch").help("Branch to read; defaults to the one each repo is on"))
      .arg(Arg::flag("json").help("Emit the whole assembly as JSON"))
      .arg(Arg::flag("markdown").help("Print the shareable markdown instead of the terminal view"))
      .arg(Arg::option("out").help("Write the markdown to a file"));
}

Result<Dispatch> read(const cli::Matches& m) {
  Dispatch r;
  r.since = m.opt_text("since");
  r.repos = m.opt_text("repos");
  r.branch = m.opt_text("branch");
  r.json = m.flag("json");
  r.markdown = m.flag("markdown");
  r.out = m.opt_text("out");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::dispatch
