// zelk review.

#include <unistd.h>

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/review.hpp"
#include "pr/arbitrator/arbitrator.hpp"
#include "review/actions/actions.hpp"
#include "review/roles_review/roles_review.hpp"

namespace zelk::app::cmd::review {

// Drives the whole review family of subcommands: saved reports, role setup, a panel run, applying
// findings and posting them. A parsed command line passes through read, which picks one struct of
// the ReviewSubcommands variant by subcommand name, and then through run, which sends that struct
// to the matching function in zelk::review. The Run alternative is dealt with first and returns
// early; the others share one visitor and one Terminal. The strings in declare and read_nested
// have to match, because nothing but the text links them.
cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  return cli::Command("review")
      .about("PR review inbox — list/show prior `pr-review --json` reports")
      .sub(cli::Command("list").about("List persisted reviews (newest first)").arg(Arg::flag("json")))
      .sub(cli::Command("show")
          .about("Show a single persisted review by unix timestamp")
          .arg(Arg::positional("ts", Kind::I64).required())
          .arg(Arg::flag("json")))
      .sub(cli::Command("setup")
          .about("Configure reviewer/fixer roles for this repo (.zelk/review_roles.json)")
          .arg(Arg::option("reviewers").help("Reviewer agents, comma-separated (e.g. claude,gemini,codex)"))
          .arg(Arg::option("fixer").help("Fixer agent applied by `zelk review fix`"))
          .arg(Arg::option("base").help("Base branch to diff reviews against"))
          .arg(Arg::flag("json")))
      .sub(cli::Command("roles").about("Show the configured review roles").arg(Arg::flag("json")))
      .sub(cli::Command("run")
          .about("Run role-driven review: Zelk engine + a multi-agent specialist panel over the diff, "
                 "adversarially verified")
          .arg(Arg::option("reviewers").help("Override the configured reviewer agents (comma-separated)"))
          .arg(Arg::option("fixer").help("Override the configured fixer agent"))
          .arg(Arg::option("base").help("Override the base branch"))
          .arg(Arg::option("depth").default_value("medium").help(
              "How wide the specialist panel runs: low | medium | high | max (low = security+correctness; max = "
              "every dimension incl. readability)"))
          .arg(Arg::flag("no_verify").help("Skip the adversarial verify pass (faster, but keeps false positives)"))
          .arg(Arg::option("timeout_secs", Kind::U64).default_value("900").help("Per-reviewer timeout in seconds"))
          .arg(Arg::flag("json")))
      .sub(cli::Command("fix")
          .about("Pick findings from the last review and apply them via the fixer")
          .arg(Arg::option("base").help("Override the base branch"))
          .arg(Arg::option("fixer").help("Override the fixer agent"))
          .arg(Arg::flag("yes").help("Apply all findings without prompting (CI-friendly)"))
          .arg(Arg::flag("json")))
      .sub(cli::Command("post")
          .about("Post the last review's findings to a GitHub PR as line-anchored inline comments (one PR review, "
                 "via `gh`)")
          .arg(Arg::option("pr", Kind::U64).help("PR number to post to (default: the PR for the current branch)"))
          .arg(Arg::option("base").help(
              "Override the base branch (used only for the standalone Zelk pass when there is no prior `zelk "
              "review run`)"))
          .arg(Arg::flag("dry_run").help("Build and print the exact review payload without contacting GitHub"))
          .arg(Arg::flag("json")))
      .subcommand_required();
}

namespace {

// Turns the chosen subcommand into its struct by comparing names in turn. Values come from the
// nested matches s, not from m, which holds only the outer level. A name declared without a branch
// here ends in the unrecognized-subcommand error.
Result<ReviewSubcommands> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const cli::Matches& s = *sub;
  const std::string& name = m.sub_name();
  if (name == "list") return List{s.flag("json")};
  if (name == "show") {
    Show r;
    ZELK_TAKE(r.ts, reading::i64(s, "ts"));
    r.json = s.flag("json");
    return r;
  }
  // Positional initialisation follows the field order in the struct. The first three fields have
  // one type, so a swap would still compile: Setup is reviewers, fixer, base, while Fix below
  // starts with base, then fixer.
  if (name == "setup") return Setup{s.opt_text("reviewers"), s.opt_text("fixer"), s.opt_text("base"), s.flag("json")};
  if (name == "roles") return Roles{s.flag("json")};
  if (name == "run") {
    Run r;
    // Options without a default stay optional, so an override that was not typed remains distinct
    // from one that was. depth and timeout_secs have defaults in declare and are therefore read as
    // plain values.
    r.reviewers = s.opt_text("reviewers");
    r.fixer = s.opt_text("fixer");
    r.base = s.opt_text("base");
    ZELK_TAKE(r.depth, reading::text(s, "depth"));
    r.no_verify = s.flag("no_verify");
    ZELK_TAKE(r.timeout_secs, reading::u64(s, "timeout_secs"));
    r.json = s.flag("json");
    return r;
  }
  if (name == "fix") return Fix{s.opt_text("base"), s.opt_text("fixer"), s.flag("yes"), s.flag("json")};
  if (name == "post") return Post{s.opt_u64("pr"), s.opt_text("base"), s.flag("dry_run"), s.flag("json")};
  return unrecognized_subcommand(name);
}

}  // namespace

// Wraps the struct from read_nested into the command field of Review, so callers see one record
// type for the whole family.
Result<Review> read(const cli::Matches& m) { return reading::with_command<Review>(read_nested(m)); }

namespace {

// The fixer's fallback: the configured provider with the arbitrator's model.
zelk::review::Router router(const Context& ctx) {
  // The model is looked up once, when the router is built, and is kept inside the closure by
  // value. ctx itself is not captured, so the returned function does not depend on it staying in
  // scope.
  return [model = zelk::pr::configured_model(ctx.process)](std::string_view prompt) -> Result<std::string> {
    auto reply = model(prompt, 0.2f);
    // An absent reply becomes an error here, so the fixer sees either text or a failure.
    if (!reply) return fail("the model gave no answer");
    return *reply;
  };
}

}  // namespace

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  // A panel run needs no prompts, so it gets only standard output and its options, and it returns
  // before the Terminal below is built.
  if (const auto* r = std::get_if<Run>(&record->command)) {
    zelk::review::RunOptions options;
    options.reviewers = r->reviewers;
    options.fixer = r->fixer;
    options.base = r->base;
    options.depth = r->depth;
    options.no_verify = r->no_verify;
    options.timeout_secs = r->timeout_secs;
    options.json = r->json;
    options.colour = ctx.colour_stdout;
    auto done = zelk::review::run_roles_review(ctx.process, options, std::cout);
    std::cout.flush();
    if (!done) return Exit::error(done.error().message);
    return Exit::success();
  }
  // The fourth value tells the callee whether standard input is a terminal; with piped input, as
  // in CI, it is false.
  zelk::review::Terminal term{std::cout, std::cerr, std::cin, ::isatty(STDIN_FILENO) == 1, ctx.colour_stdout};
  // The lambda states its return type because the branches must all yield Result<void>, including
  // the bare {} at the end.
  auto done = std::visit(
      [&](const auto& c) -> Result<void> {
        using T = std::decay_t<decltype(c)>;
        // if constexpr drops the branches that do not fit the current type, which is what lets
        // c.ts or c.pr appear here: List has neither, and a plain if would not compile. The last
        // else exists for Run, which has already returned. A new alternative needs its own branch,
        // or it would land there and count as success.
        if constexpr (std::is_same_v<T, List>) return zelk::review::list_reviews(ctx.process, c.json, std::cout, ctx.colour_stdout);
        else if constexpr (std::is_same_v<T, Show>) return zelk::review::show_review(ctx.process, c.ts, std::cout);
        else if constexpr (std::is_same_v<T, Setup>)
          return zelk::review::run_setup(ctx.process, {c.reviewers, c.fixer, c.base, c.json}, term);
        else if constexpr (std::is_same_v<T, Roles>) return zelk::review::show_roles(ctx.process, c.json, term);
        else if constexpr (std::is_same_v<T, Fix>)
          return zelk::review::run_fix(ctx.process, {c.base, c.fixer, c.yes, c.json}, router(ctx), term);
        else if constexpr (std::is_same_v<T, Post>)
          return zelk::review::run_post(ctx.process, {c.pr, c.base, c.dry_run, c.json}, term);
        else return {};
      },
      record->command);
  // Both streams are flushed before the result is examined, so what the command printed goes out
  // ahead of the exit handling.
  std::cout.flush();
  std::cerr.flush();
  if (!done) return Exit::error(done.error().message);
  return Exit::success();
}

}  // namespace zelk::app::cmd::review
