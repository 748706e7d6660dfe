// zelk map.

#include "cli/app.hpp"
#include "cli/commands/map.hpp"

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
