// zelk graph.

#include "cli/commands/commands.hpp"
#include "cli/commands/records.hpp"

namespace zelk::app::cmd::graph {

cli::Command declare() {
  return cli::Command("graph")
      .about("Ask the semantic graph: find symbols, trace call chains, explain a definition — every answer "
             "confidence-scored and citing graph evidence (node ids, file:line, graph version)")
      .help_when_bare()
      .rest();
}

Result<Graph> read(const cli::Matches& m) {
  Graph r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::graph
