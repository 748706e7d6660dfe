// zelk diff.

#include <fmt/format.h>

#include <string>
#include <vector>

#include "capture/commit_capture/save.hpp"
#include "cli/app.hpp"
#include "cli/commands/diff.hpp"
#include "zelk/git.hpp"

namespace zelk::app::cmd::diff {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("diff")
      .about("Semantic diff — function-level changes, not line-level")
      .arg(Arg::positional("file").help("File to diff (defaults to all changed files)"));
}

Result<Diff> read(const cli::Matches& m) {
  Diff r;
  r.file = m.opt_text("file");
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const bool c = ctx.colour_stdout;
  fmt::print("{}\n{}\n\n", styled(c, "\x1b[1m", "🔍 Zelk Diff — Semantic Changes"),
             styled(c, "\x1b[2m",
                    "your working tree, against each file's last Zelk snapshot (or git HEAD where there is none)"));
  std::vector<std::string> files;
  if (record->file) {
    files.push_back(*record->file);
  } else if (auto repo = git::open(ctx.process.cwd)) {
    files = commit_capture::changed_files_since_head(repo->get());
  }
  if (files.empty()) {
    fmt::print("  {} No modified files\n", styled(c, "\x1b[1m\x1b[32m", "✓"));
    return Exit::success();
  }
  // Comparing functions goes through the live-sync client's syntax-tree cache; of its two
  // feeds only the second (the working tree against the base) may mark functions dirty.
  return not_built(ctx, "live sync");
}

}  // namespace zelk::app::cmd::diff
