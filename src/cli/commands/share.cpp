// zelk share.

#include "cli/app.hpp"
#include "cli/commands/share.hpp"

namespace zelk::app::cmd::share {

cli::Command declare() {
  return cli::Command("share")
      .about("Push all locally changed functions to the team immediately");
}

Result<Share> read(const cli::Matches& m) {
  (void)m;
  return Share{};
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "live sync");
}

}  // namespace zelk::app::cmd::share
