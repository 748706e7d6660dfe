// zelk msg.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::msg {

cli::Command declare() {
  return cli::Command("msg")
      .about("Send and receive messages between team members and AI agents")
      .sub(cli::Command("send").rest())
      .sub(cli::Command("list").rest())
      .subcommand_required();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "live sync");
}

}  // namespace zelk::app::cmd::msg
