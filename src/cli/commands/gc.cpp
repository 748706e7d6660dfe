// zelk gc.

#include "cli/app.hpp"
#include "cli/commands/gc.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "code/checkpoint/store.hpp"
#include "zelk/term.hpp"

namespace zelk::app::cmd::gc {

// Compacts the checkpoint store of the repository in the current directory down to its newest
// entries and prints how many went. There is nothing to read from the command line, so read
// returns an empty record and run works without it.
cli::Command declare() {
  return cli::Command("gc")
      .about("(Internal) Semantic Compaction: Prune implicit history")
      .hidden();
}

Result<Gc> read(const cli::Matches& m) {
  (void)m;
  return Gc{};
}

// Keeps the newest checkpoints; older notes go.
constexpr std::size_t kKeep = 50;

Exit run(Context&, const cli::Matches&) {
  fmt::print("{} {}\n", term::bold("🧹"), term::bold(term::cyan("Zelk Semantic Compaction: Analyzing history...")));
  // Pushes the heading out before the store is opened and compacted, so it is already visible
  // while that work runs.
  std::fflush(stdout);
  auto store = checkpoint::CheckpointStore::open(".");
  if (!store)
    return Exit::error(fmt::format("{} Not a Git repository. Run {} first, or use {} to set one up.", term::red("✗"),
                                   term::cyan("git init"), term::cyan("zelk init")));
  // Three outcomes follow: an error, zero removed, or a count. The error test has to come first,
  // because the count may be dereferenced only on success.
  auto removed = store->compact_history(kKeep);
  if (!removed) {
    fmt::print("{} GC Failed: {}\n", term::red("✗"), removed.error().message);
  } else if (*removed == 0) {
    fmt::print("{} Repository is already clean. No pruneable nodes found.\n", term::bold(term::green("✓")));
  } else {
    fmt::print("{} Garbage Collection Complete.\n", term::bold(term::green("✓")));
    fmt::print("  {} Pruned {} implicit micro-checkpoints.\n", term::dim("↳"), term::yellow(std::to_string(*removed)));
    fmt::print("  {} Repository size optimized.\n", term::dim("↳"));
  }
  std::fflush(stdout);
  return Exit::success();
}

}  // namespace zelk::app::cmd::gc
