// zelk refs.

#include "cli/app.hpp"
#include "cli/commands/refs.hpp"

namespace zelk::app::cmd::refs {

cli::Command declare() {
  return cli::Command("refs")
      .about("Signed canonical refs — endorse a branch tip with your repo-local Ed25519 identity and verify "
             "endorsements cryptographically, carried as standard git notes (refs/notes/zelk-sigs). sign / "
             "verify / push / pull")
      .help_when_bare()
      .rest();
}

Result<Refs> read(const cli::Matches& m) {
  Refs r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the git-notes meta layer");
}

}  // namespace zelk::app::cmd::refs
