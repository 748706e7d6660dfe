// zelk pr-review.

#include <iostream>
#include <thread>

#include "cli/app.hpp"
#include "cli/commands/pr_review.hpp"
#include "cli/commands/reading.hpp"
#include "cloud/global_sync/global_sync.hpp"
#include "config/config.hpp"
#include "pr/pr_review/engine.hpp"
#include "zelk/git.hpp"
#include "zelk_repo_identity/repo_identity.hpp"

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

namespace {

// After a review the repository's checkpoints and newest commits go to the
// cloud (sync on, a token stored, an origin remote), on one worker thread
// joined at once. Best effort: its outcome lines never change the status;
// with --json they go to standard error so standard output stays one document.
void sync_after_review(const Context& ctx, bool json) {
  const repo::Context& context = ctx.process;
  const auto cfg = zelk::config::ConfigDerudur::load(context);
  if (!cfg.sync_enabled || !cfg.cloud_api_token) return;
  const auto url = zelk_repo_identity::origin_url(context.root.value_or(context.cwd));
  if (!url || url->empty()) return;
  std::ostream& out = json ? std::cerr : std::cout;
  std::thread worker([&] {
    const zelk::global_sync::Sync sync{context, out, !json && ctx.colour_stdout};
    zelk::global_sync::sync_checkpoints(sync, *url);
    if (auto repo = zelk::git::open(context.cwd))
      // Best effort: the review's own document never waits on the cloud.
      (void)zelk::global_sync::sync_commits(sync, *url, repo->get(), 100);
  });
  worker.join();
  out.flush();
}

}  // namespace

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
  sync_after_review(ctx, record->json);
  return Exit::success();
}

}  // namespace zelk::app::cmd::pr_review
