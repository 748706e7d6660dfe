// zelk capture-context.

#include "cli/commands/commands.hpp"
#include "cli/commands/records.hpp"

namespace zelk::app::cmd::capture_context {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("capture-context")
      .about("(Internal) Extract AST metadata and stage AI chat history")
      .hidden()
      .arg(Arg::flag("force").help("Bypass all intent verification checks for this capture"));
}

Result<CaptureContext> read(const cli::Matches& m) {
  CaptureContext r;
  r.force = m.flag("force");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::capture_context
