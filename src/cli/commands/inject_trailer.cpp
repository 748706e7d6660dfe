// zelk inject-trailer.

#include "cli/commands/commands.hpp"
#include "cli/commands/records.hpp"

namespace zelk::app::cmd::inject_trailer {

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

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::inject_trailer
