// zelk intents.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::intents {

cli::Command declare() {
  return cli::Command("intents")
      .about("Typed-intent surface (S2-TI / doc 16). Reads only the local `.zelk/intent_log.jsonl` — air-gapped, no cloud roundtrip. Wraps the same helpers as the `zelk_intent_query` MCP tool so the CLI and MCP outputs agree")
      .sub(cli::Command("query").rest())
      .sub(cli::Command("push").rest())
      .sub(cli::Command("summary").rest())
      .subcommand_required();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the cloud account and sync");
}

}  // namespace zelk::app::cmd::intents
