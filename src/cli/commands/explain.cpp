// zelk explain.

#include <unistd.h>

#include <cstdint>
#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/explain.hpp"
#include "cli/commands/reading.hpp"
#include "intent/why/report.hpp"
#include "session/explain_outcome/explain_outcome.hpp"
#include "session/session_store/session_store.hpp"
#include "zelk/repo.hpp"

namespace zelk::app::cmd::explain {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("explain")
      .about("Explain the intent behind code — trace a function back to the AI conversation that created it")
      .arg(Arg::positional("identifier").required().help(
          "Function or identifier name, or `path/to/file.rs:120` on its own"))
      .arg(Arg::positional("file").help("File path containing the identifier"));
}

Result<Explain> read(const cli::Matches& m) {
  Explain r;
  ZELK_TAKE(r.identifier, reading::text(m, "identifier"));
  r.file = m.opt_text("file");
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  // With a file the answer comes from the commit that wrote the line and the
  // session behind it, in the repository around the working directory.
  if (record->file) {
    const session::SessionDerudur sessions(ctx.process, static_cast<std::uint32_t>(::getpid()));
    const auto outcome = explain_outcome::explain_outcome(sessions, ctx.process.cwd, *record->file, record->identifier);
    std::cout << explain_outcome::render(outcome, *record->file, record->identifier, ctx.colour_stdout);
    std::cout.flush();
    return Exit::success();
  }
  // Without one the identifier is a location or a name on its own: `zelk why`'s
  // text answer and its status, nothing else.
  const repo::Context& context = ctx.process;
  // The process ends once the answer is shown: what it leaves is never let go.
  auto* leftovers = new zelk::why::Leftovers;
  int status = zelk::why::run(context, record->identifier, false, zelk::why::history::no_histories(),
                              {std::cout, std::cerr, ctx.colour_stdout, ctx.colour_stderr},
                              leftovers);
  return Exit::status(status);
}

}  // namespace zelk::app::cmd::explain
