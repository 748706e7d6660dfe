// zelk bundle.

#include "cli/app.hpp"
#include "cli/commands/bundle.hpp"

namespace zelk::app::cmd::bundle {

cli::Command declare() {
  return cli::Command("bundle")
      .about("Portable signed meaning bundle — pack intent + goals + commit provenance into one JSON file "
             "that imports into any clone, verifiable offline. export / import")
      .help_when_bare()
      .rest();
}

Result<Bundle> read(const cli::Matches& m) {
  Bundle r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the git-notes meta layer");
}

}  // namespace zelk::app::cmd::bundle
