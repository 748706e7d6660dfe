// zelk pr-review.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/pr_review.hpp"
#include "cli/commands/reading.hpp"
#include "pr/pr_review/engine.hpp"

namespace zelk::app::cmd::pr_review {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("pr-review")
      .about("Perform a high-fidelity semantic review of code changes against a base branch")
      .arg(Arg::option("base").short_flag('b').default_value("master").help(
          "The base branch to compare against (e.g., \"main\", \"master\")"))
      .arg(Arg::flag("json").help("Output the review report as a machine-readable JSON string"))
      .arg(Arg::flag("verbose").help("Show the full list of undocumented nodes instead of bucketing them"));
}

Result<PrReview> read(const cli::Matches& m) {
  PrReview r;
  ZELK_TAKE(r.base, reading::text(m, "base"));
  r.json = m.flag("json");
  r.verbose = m.flag("verbose");
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  zelk::pr::ReviewOptions options;
  options.json = record->json;
  options.verbose = record->verbose;
  options.colour = ctx.colour_stdout;
  options.out = &std::cout;
  auto done = zelk::pr::run_review(ctx.process, record->base, options);
  std::cout.flush();
  if (!done) return Exit::error(done.error().message);
  if (done->has_value()) std::cout << **done << "\n";
  std::cout.flush();
  return Exit::success();
}

}  // namespace zelk::app::cmd::pr_review
