// zelk usage-record.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::usage_record {

cli::Command declare() {
  return cli::Command("usage-record")
      .about("Internal: record one completed agent turn's token usage into a repo-local session so the team usage surface lights up without a cloud account. Driven by the desktop app at end-of-turn — not meant for humans. Project-scoped by construction (writes `.zelk/sessions`)")
      .hidden()
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "agent sessions and usage");
}

}  // namespace zelk::app::cmd::usage_record
