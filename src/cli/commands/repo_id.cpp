// zelk repo-id.

#include "cli/app.hpp"
#include "cli/commands/repo_id.hpp"

namespace zelk::app::cmd::repo_id {

cli::Command declare() {
  return cli::Command("repo-id")
      .about("Zelk-native repo identity — mint a stable, self-signed UUID for this repo (written to "
             "`.zelk/repo.json`) so its cloud identity is anchored to Zelk, not the GitHub name. Survives "
             "renames, org moves, mirrors, and forge-less self-hosting. init / show")
      .help_when_bare()
      .rest();
}

Result<RepoId> read(const cli::Matches& m) {
  RepoId r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the git-notes meta layer");
}

}  // namespace zelk::app::cmd::repo_id
