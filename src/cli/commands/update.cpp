// zelk update.

#include "cli/app.hpp"
#include "cli/commands/update.hpp"

namespace zelk::app::cmd::update {

cli::Command declare() {
  return cli::Command("update")
      .about("Check for and install updates to the Zelk CLI");
}

Result<Update> read(const cli::Matches& m) {
  (void)m;
  return Update{};
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the loop runner, daemons and dashboard");
}

}  // namespace zelk::app::cmd::update
