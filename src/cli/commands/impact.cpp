// zelk impact.

#include "cli/commands/commands.hpp"
#include "cli/commands/records.hpp"

namespace zelk::app::cmd::impact {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("impact")
      .about("Blast radius for one symbol — who depends on it and which user-facing features ride on it, from "
             "the reverse call graph. No AI tokens. Powers the \"N things depend on this\" pre-flight before "
             "a surgical Rewind, so you see the fallout *before* you restore")
      .arg(Arg::positional("symbol").required().help(
          "The symbol (function / class name) you're about to change or revert"))
      .arg(Arg::positional("file").required().help("The file that declares it. Repo-relative or absolute"))
      .arg(Arg::flag("json"));
}

Result<Impact> read(const cli::Matches& m) {
  Impact r;
  ZELK_TAKE(r.symbol, reading::text(m, "symbol"));
  ZELK_TAKE(r.file, reading::text(m, "file"));
  r.json = m.flag("json");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::impact
