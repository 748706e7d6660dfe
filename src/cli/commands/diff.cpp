// zelk diff.

#include "cli/app.hpp"
#include "cli/commands/diff.hpp"

namespace zelk::app::cmd::diff {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("diff")
      .about("Semantic diff — function-level changes, not line-level")
      .arg(Arg::positional("file").help("File to diff (defaults to all changed files)"));
}

Result<Diff> read(const cli::Matches& m) {
  Diff r;
  r.file = m.opt_text("file");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "live sync");
}

}  // namespace zelk::app::cmd::diff
