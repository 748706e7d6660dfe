// zelk radar.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::radar {

cli::Command declare() {
  return cli::Command("radar")
      .about("Team Radar — live awareness of who (human or agent) is building what, why, and what it impacts, BEFORE a commit/PR. Bare `zelk radar` shows the feed; `zelk radar emit ...` announces in-flight work (used by agents)")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "team radar and checkout coordination");
}

}  // namespace zelk::app::cmd::radar
