// zelk memory.

#include "cli/app.hpp"
#include "cli/commands/memory.hpp"

namespace zelk::app::cmd::memory {

cli::Command declare() {
  return cli::Command("memory")
      .about("Local project memory (.zelk/memory.json) — provenance-stamped facts with hybrid ranked recall. "
             "`add` stamps every entry with the HEAD commit, the latest signed intent and an optional code "
             "symbol fingerprint; `search` ranks with BM25 + embeddings + recency (RRF-fused) and flags "
             "entries whose source code has drifted; `why` shows where a fact came from and whether it is "
             "still true of the code. Sibling to `memory-cloud` (the org-wide store) — this one is the "
             "per-repo file the MCP `zelk_memory_*` tools read and write")
      .help_when_bare()
      .rest();
}

Result<Memory> read(const cli::Matches& m) {
  Memory r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "project memory");
}

}  // namespace zelk::app::cmd::memory
