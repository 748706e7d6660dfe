// zelk git-credential.

#include "cli/app.hpp"
#include "cli/commands/git_credential.hpp"
#include "cli/commands/reading.hpp"

namespace zelk::app::cmd::git_credential {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("git-credential")
      .about("Git's credential helper, answering with a short-lived token minted for the member this box is "
             "acting for (`ZELK_ACTING_MEMBER`) from the org's own GitHub App — scoped to the one repository "
             "being pushed, and never written to disk. Git invokes this; you rarely will")
      .hidden()
      .arg(Arg::positional("action").required().help(
          "get | store | erase — git's own verbs. `store` is deliberately a no-op: keeping the token is what "
          "made it the box's credential instead of the member's"));
}

Result<GitCredential> read(const cli::Matches& m) {
  GitCredential r;
  ZELK_TAKE(r.action, reading::text(m, "action"));
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "identity keys and trust");
}

}  // namespace zelk::app::cmd::git_credential
