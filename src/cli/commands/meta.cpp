// zelk meta.

#include "cli/app.hpp"
#include "cli/commands/meta.hpp"

namespace zelk::app::cmd::meta {

cli::Command declare() {
  return cli::Command("meta")
      .about("Meaning plane over the wire — mirror the intent log onto standard git notes "
             "(refs/notes/zelk-intent) so WHO/WHY round-trips through any git host alongside the code. push / "
             "pull / log")
      .help_when_bare()
      .rest();
}

Result<Meta> read(const cli::Matches& m) {
  Meta r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the git-notes meta layer");
}

}  // namespace zelk::app::cmd::meta
