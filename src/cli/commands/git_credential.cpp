// zelk git-credential.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::git_credential {

cli::Command declare() {
  return cli::Command("git-credential")
      .about("Git's credential helper, answering with a short-lived token minted for the member this box is acting for (`ZELK_ACTING_MEMBER`) from the org's own GitHub App — scoped to the one repository being pushed, and never written to disk. Git invokes this; you rarely will")
      .hidden()
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "identity keys and trust");
}

}  // namespace zelk::app::cmd::git_credential
