// zelk map.

#include "cli/commands/commands.hpp"
#include "cli/commands/records.hpp"

namespace zelk::app::cmd::map {

cli::Command declare() {
  return cli::Command("map")
      .about("(Internal) Visualize the Semantic Logic Graph")
      .hidden();
}

Result<Map> read(const cli::Matches& m) {
  (void)m;
  return Map{};
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::map
