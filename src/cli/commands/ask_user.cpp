// zelk ask-user.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::ask_user {

cli::Command declare() {
  return cli::Command("ask-user")
      .about("(Bridge) Ask the user a question via the zelk-shell QuestionCard UI. Used by the Zelk Derudur CLI brain so it can pause mid-turn for a real interactive answer instead of dumping a markdown bullet list. Requires ZELK_DERUDUR_SESSION_ID + an open shell socket")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the derudur bridge");
}

}  // namespace zelk::app::cmd::ask_user
