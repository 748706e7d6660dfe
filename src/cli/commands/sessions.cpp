// zelk sessions.

#include "cli/app.hpp"
#include "cli/commands/sessions.hpp"

#include <unistd.h>

#include <iostream>

#include "history/cmd_sessions/cmd_sessions.hpp"

namespace zelk::app::cmd::sessions {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("sessions")
      .about("List and derudu agent sessions")
      .arg(Arg::flag("prune").help(
          "Delete ended session records older than seven days, and their transcripts.\n\n"
          "Listing used to do this on its own and report the count, so `zelk sessions` quietly destroyed ten "
          "sessions during a read-only audit. The capability is worth keeping; doing it without being asked "
          "is not."));
}

Result<Sessions> read(const cli::Matches& m) {
  Sessions r;
  r.prune = m.flag("prune");
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const session::SessionDerudur store(ctx.process, static_cast<std::uint32_t>(::getpid()));
  cmd_sessions::run({ctx.process, store, std::cout, ctx.colour_stdout}, record->prune);
  std::cout.flush();
  return Exit::success();
}

}  // namespace zelk::app::cmd::sessions
