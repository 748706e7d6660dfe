// zelk explain.

#include "cli/commands/commands.hpp"
#include "cli/commands/records.hpp"

namespace zelk::app::cmd::explain {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("explain")
      .about("Explain the intent behind code — trace a function back to the AI conversation that created it")
      .arg(Arg::positional("identifier").required().help(
          "Function or identifier name, or `path/to/file.rs:120` on its own"))
      .arg(Arg::positional("file").help("File path containing the identifier"));
}

Result<Explain> read(const cli::Matches& m) {
  Explain r;
  ZELK_TAKE(r.identifier, reading::text(m, "identifier"));
  r.file = m.opt_text("file");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::explain
