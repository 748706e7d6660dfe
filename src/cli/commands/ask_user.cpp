// zelk ask-user.

#include "cli/app.hpp"
#include "cli/commands/ask_user.hpp"
#include "cli/commands/reading.hpp"

namespace zelk::app::cmd::ask_user {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("ask-user")
      .about("(Bridge) Ask the user a question via the zelk-shell QuestionCard UI. Used by the Zelk Derudur "
             "CLI brain so it can pause mid-turn for a real interactive answer instead of dumping a markdown "
             "bullet list. Requires ZELK_DERUDUR_SESSION_ID + an open shell socket")
      .arg(Arg::positional("question").required().help("The question to render. Quote it"))
      .arg(Arg::option("kind").default_value("choice").help(
          "`choice` (single pick) | `multi_choice` (toggle several) | `text` (free input)"))
      .arg(Arg::option("options").help("Comma-separated options (required unless --kind text)"));
}

Result<AskUser> read(const cli::Matches& m) {
  AskUser r;
  ZELK_TAKE(r.question, reading::text(m, "question"));
  ZELK_TAKE(r.kind, reading::text(m, "kind"));
  r.options = m.opt_text("options");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the derudur bridge");
}

}  // namespace zelk::app::cmd::ask_user
