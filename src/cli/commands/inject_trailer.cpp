// zelk inject-trailer.

#include "cli/app.hpp"
#include "cli/commands/inject_trailer.hpp"
#include "cli/commands/reading.hpp"
#include <iostream>

#include "capture/commit_capture/persist.hpp"
#include "cli/commands/intent_gate_edge.hpp"

namespace zelk::app::cmd::inject_trailer {

// Adds a trailer to a commit message file by handing the file, the working directory and git's
// index path to the commit capture module.
cli::Command declare() {
  using cli::Arg;
  return cli::Command("inject-trailer")
      .about("(Internal) Injects the Zelk-Checkpoint Trailer into the commit message")
      .hidden()
      .arg(Arg::positional("commit_msg_file").required());
}

Result<InjectTrailer> read(const cli::Matches& m) {
  InjectTrailer r;
  ZELK_TAKE(r.commit_msg_file, reading::text(m, "commit_msg_file"));
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto args = read(m);
  if (!args) return Exit::error(args.error().message);
  // Picks up GIT_INDEX_FILE when it is set, because git can point a hook at a temporary index that
  // differs from the repository's usual one.
  const auto inv = gate_edge::invocation(ctx);
  const auto done = ::zelk::commit_capture::run_inject_trailer(inv.cwd, inv.git_index_file, args->commit_msg_file);
  if (!done) {
    // A failure gives a status of 1, which a calling hook can act on.
    std::cerr << "Error: " << done.error().message << "\n";
    return Exit::status(1);
  }
  return Exit::success();
}

}  // namespace zelk::app::cmd::inject_trailer
