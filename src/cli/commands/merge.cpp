// zelk merge.

#include <fmt/format.h>

#include "cli/app.hpp"
#include "cli/commands/merge.hpp"
#include "cli/commands/reading.hpp"

namespace zelk::app::cmd::merge {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("merge")
      .about("Merge another branch into yours at the function level — smarter than git merge")
      .arg(Arg::positional("branch").required().help("Source branch to merge from (e.g., \"feature/auth\")"))
      .arg(Arg::flag("dry_run").help("Show what would change without applying"))
      .arg(Arg::flag("auto").help("Auto-accept all non-conflicting changes without prompting"));
}

Result<Merge> read(const cli::Matches& m) {
  Merge r;
  ZELK_TAKE(r.branch, reading::text(m, "branch"));
  r.dry_run = m.flag("dry_run");
  r.auto_ = m.flag("auto");
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const bool c = ctx.colour_stdout;
  fmt::print("{} ← {}\n\n", styled(c, "\x1b[1m", "🔀 Zelk Merge"), styled(c, "\x1b[36m", record->branch));
  // Fetching the branch's functions and scaffolds is the live-sync client's; when it lands,
  // every row's `file_path` passes peer_path::inside_work_tree before anything is written.
  return not_built(ctx, "live sync");
}

}  // namespace zelk::app::cmd::merge
