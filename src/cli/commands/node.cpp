// zelk node.

#include "cli/app.hpp"
#include "cli/commands/node.hpp"

namespace zelk::app::cmd::node {

cli::Command declare() {
  return cli::Command("node")
      .about("Self-hostable Zelk git node — host repos over git smart-HTTP keyed by Zelk repo id, so `git "
             "clone` / `git push` work with no GitHub. The substrate half of the durovodod-iru track. serve / "
             "list")
      .help_when_bare()
      .rest();
}

Result<Node> read(const cli::Matches& m) {
  Node r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the git node");
}

}  // namespace zelk::app::cmd::node
