// zelk merge.

#include <fmt/format.h>

#include "cli/app.hpp"
#include "cli/commands/merge.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/terminal_choice.hpp"
#include "live/live_cmd/live_cmd.hpp"

#include <unistd.h>

#include <iostream>

namespace zelk::app::cmd::merge {

// Declares the merge grammar, copies the parsed values into a record and passes them to the live
// client. run prints a heading first, then gives the client the branch, both switches, a prompt
// callback and the output streams. A failed read stops before the heading appears.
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
  // The trailing underscore is needed because auto is a C++ keyword.
  r.auto_ = m.flag("auto");
  return r;
}

namespace {

// Fixes the last argument of the shared prompt to false, so the function fits the two-argument
// callback the client takes.
Result<std::size_t> choose(const std::string& title, const std::vector<std::string>& choices) {
  return terminal_choice::choose(title, choices, false);
}

}  // namespace

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const bool c = ctx.colour_stdout;
  fmt::print("{} ← {}\n\n", styled(c, "\x1b[1m", "🔀 Zelk Merge"), styled(c, "\x1b[36m", record->branch));
  // The heading goes out through C stdio and the rest through iostreams, so it is flushed to come
  // before any error-stream text.
  std::fflush(stdout);
  // Every row's path is admitted by the live client before anything is written (no absolute
  // path, `..`, `.git`, `.zelk` or link).
  auto done = live_cmd::merge(ctx.process, record->branch, record->dry_run, record->auto_, choose,
                              {std::cout, std::cerr, c});
  std::cout.flush();
  if (!done) return Exit::cross_stderr(done.error().message);
  return Exit::success();
}

}  // namespace zelk::app::cmd::merge
