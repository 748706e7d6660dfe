// zelk share.

#include "cli/commands/commands.hpp"
#include "cli/commands/records.hpp"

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
