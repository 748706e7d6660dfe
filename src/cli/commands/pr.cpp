// zelk pr.

#include "cli/app.hpp"
#include "cli/commands/pr.hpp"

namespace zelk::app::cmd::pr {

cli::Command declare() {
  return cli::Command("pr")
      .about("Trigger Zelk's AI-synthesized PR reviews (W7)")
      .help_when_bare()
      .rest();
}

Result<Pr> read(const cli::Matches& m) {
  Pr r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "change review");
}

}  // namespace zelk::app::cmd::pr
