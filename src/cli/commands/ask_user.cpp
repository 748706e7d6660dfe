// zelk ask-user.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/ask_user.hpp"
#include "cli/commands/reading.hpp"
#include "derudur/approval_bridge/approval_bridge.hpp"

namespace zelk::app::cmd::ask_user {

// Declares the `ask-user` command, reads its values into an `AskUser` record and hands the
// question to the approval bridge. The bridge gets the process's three standard streams, and the
// number it returns becomes the exit status.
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
  // Stays unset when `--options` is absent, which keeps "not given" apart from an empty list. The
  // link between options and kind is not checked here; both go on to the bridge as typed.
  r.options = m.opt_text("options");
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const int status = approval_bridge::ask_user(ctx.process, record->question, record->kind, record->options,
                                               {std::cin, std::cout, std::cerr});
  // Both streams are flushed before the status is returned, so the answer is out before the
  // process ends.
  std::cout.flush();
  std::cerr.flush();
  return Exit::status(status);
}

}  // namespace zelk::app::cmd::ask_user
