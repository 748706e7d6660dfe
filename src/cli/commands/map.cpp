// zelk map.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/map.hpp"
#include "code/code_map/code_map.hpp"
#include "code/checkpoint/store.hpp"

namespace zelk::app::cmd::map {

// Hidden from the help and without arguments, so the reader has nothing to check.
cli::Command declare() {
  return cli::Command("map")
      .about("(Internal) Visualize the Semantic Logic Graph")
      .hidden();
}

// Cannot fail; it exists so the command has the same shape as those with arguments.
Result<Map> read(const cli::Matches& m) {
  (void)m;
  return Map{};
}

// The newest checkpoint of the repository around the working directory as a
// call graph in DOT.
Exit run(Context& ctx, const cli::Matches&) {
  const bool c = ctx.colour_stdout;
  std::cout << "\n" << styled(c, "\x1b[1m", "🕸️") << " " << styled(c, "\x1b[1m", "Zelk Semantic Merkle-Graph (Latest State)")
            << "\n\n";
  // Flushed before the store is opened, so the heading comes out ahead of any error.
  std::cout.flush();
  auto store = checkpoint::CheckpointStore::open(ctx.process.cwd);
  if (!store) return Exit::error(store.error().message);
  auto latest = store->latest_checkpoint();
  if (!latest) return Exit::error(latest.error().message);
  // Two layers: the outer result is a failed read, the inner one is empty when no checkpoint
  // exists yet, which counts as success.
  if (!*latest) {
    std::cout << styled(c, "\x1b[31m", "✗") << " No semantic history found.\n";
    std::cout.flush();
    return Exit::success();
  }
  std::cout << code_map::to_dot(code_map::build((*latest)->ast_nodes)) << "\n  " << styled(c, "\x1b[2m", "↳")
            << " Paste this DOT output into Graphviz or WebGraphviz to visualize the architecture.\n\n";
  std::cout.flush();
  return Exit::success();
}

}  // namespace zelk::app::cmd::map
