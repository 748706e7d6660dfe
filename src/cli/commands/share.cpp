// zelk share.

#include <fmt/format.h>

#include <string>
#include <system_error>
#include <vector>

#include "capture/commit_capture/save.hpp"
#include "cli/app.hpp"
#include "cli/commands/share.hpp"
#include "zelk/git.hpp"

namespace zelk::app::cmd::share {

cli::Command declare() {
  return cli::Command("share")
      .about("Push all locally changed functions to the team immediately");
}

Result<Share> read(const cli::Matches& m) {
  (void)m;
  return Share{};
}

Exit run(Context& ctx, const cli::Matches& m) {
  if (auto record = read(m); !record) return Exit::error(record.error().message);
  const bool c = ctx.colour_stdout;
  fmt::print("{}\n\n", styled(c, "\x1b[1m", "🔄 Zelk Share"));
  // The listing opens the directory itself, not a repository above it.
  std::vector<std::string> files;
  if (auto repo = git::open(ctx.process.cwd)) files = commit_capture::changed_files_since_head(repo->get());
  bool any = false;
  for (const auto& f : files) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(ctx.process.cwd / f, ec)) any = true;
  }
  if (!any) {
    fmt::print("  {} No modified functions to share\n\n", styled(c, "\x1b[34m", "ℹ"));
    return Exit::success();
  }
  // Pushing the files' function bodies is the live-sync client's.
  return not_built(ctx, "live sync");
}

}  // namespace zelk::app::cmd::share
