// zelk suggest-fix.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/reading.hpp"
#include "pr/arbitrator/arbitrator.hpp"
#include "cli/commands/suggest_fix.hpp"

namespace zelk::app::cmd::suggest_fix {

// Reviews the current work against a base branch and prints suggested patches for the violations
// found. read takes the branch name, which is "master" unless `--base` is given, and run passes it
// on with the configured model and standard output.
cli::Command declare() {
  using cli::Arg;
  return cli::Command("suggest-fix")
      .about("Generate patch suggestions for architectural invariant violations (experimental)")
      .alias("fix")
      .arg(Arg::option("base").short_flag('b').default_value("master").help(
          "The base branch to review against to find the violations"));
}

Result<SuggestFix> read(const cli::Matches& m) {
  SuggestFix r;
  ZELK_TAKE(r.base, reading::text(m, "base"));
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  auto done = zelk::pr::auto_fix_violations(ctx.process, record->base, zelk::pr::configured_model(ctx.process), std::cout, ctx.colour_stdout);
  // Flushed on both outcomes, so suggestions already written come out before an error is reported.
  std::cout.flush();
  if (!done) return Exit::error(done.error().message);
  return Exit::success();
}

}  // namespace zelk::app::cmd::suggest_fix
