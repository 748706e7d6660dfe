// zelk disconnect.

#include "cli/app.hpp"
#include "cli/commands/disconnect.hpp"

namespace zelk::app::cmd::disconnect {

cli::Command declare() {
  return cli::Command("disconnect")
      .about("Clear the stored cloud token from ~/.zelk/config");
}

Result<Disconnect> read(const cli::Matches& m) {
  (void)m;
  return Disconnect{};
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the cloud account and sync");
}

}  // namespace zelk::app::cmd::disconnect
