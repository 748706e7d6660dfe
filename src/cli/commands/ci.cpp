// zelk ci.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::ci {

cli::Command declare() {
  return cli::Command("ci")
      .about("Semantic CI — run, list, and export the declarative .zelk/pipelines that orchestrate Zelk's gates (secrets, half-finished code, goal-aligned, build). The same pipeline drives your local git hooks and the GitHub Action `zelk ci export` generates")
      .sub(cli::Command("run").rest())
      .sub(cli::Command("list").rest())
      .sub(cli::Command("status").rest())
      .sub(cli::Command("export").rest())
      .subcommand_required();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "taste and semantic CI");
}

}  // namespace zelk::app::cmd::ci
