// zelk review.

#include "cli/app.hpp"
#include "cli/commands/review.hpp"

namespace zelk::app::cmd::review {

cli::Command declare() {
  return cli::Command("review")
      .about("PR review inbox — list/show prior `pr-review --json` reports")
      .help_when_bare()
      .rest();
}

Result<Review> read(const cli::Matches& m) {
  Review r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "change review");
}

}  // namespace zelk::app::cmd::review
