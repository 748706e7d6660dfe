// zelk pr.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/pr.hpp"
#include "cli/commands/reading.hpp"
#include "pr/pr_cmd/pr_cmd.hpp"
#include "zelk/repo.hpp"

namespace zelk::app::cmd::pr {

namespace {

// The pull request every per-commit verb is scoped to: the SHA alone is not unique across
// repositories and pull requests.
cli::Command with_scope(cli::Command c) {
  using cli::Arg;
  // Takes the command by value and hands it back with the three options added, so it can wrap a
  // builder before more arguments are chained on. pr_number is declared I32 because i32() later
  // narrows it without a check.
  return c.arg(Arg::option("repo").required())
      .arg(Arg::option("platform").required())
      .arg(Arg::option("pr_number", cli::Kind::I32).required());
}

cli::Command commit_review() {
  using cli::Arg;
  using cli::Kind;
  return cli::Command("commit-review")
      .about("S2-PCR: per-commit AI review surface (list / get / generate). Mirrors the 3 cloud "
             "/api/v2/pr/commit-reviews* endpoints so the per-commit picture is operable from the terminal")
      .sub(with_scope(cli::Command("list").about(
                          "List per-commit AI review rows for one PR. GET "
                          "/api/v2/pr/commit-reviews?repo=…&platform=…&pr_number=…"))
               .arg(Arg::option("intent_type").help(
                   "Optional canonical intent_type filter (FeatureAdd | BugFix | Refactor | Revert | Performance | "
                   "Docs | Deps). The counts_by_intent_type histogram still spans the whole PR"))
               .arg(Arg::option("limit", Kind::I64))
               .arg(Arg::flag("json")))
      .sub(with_scope(cli::Command("get")
                          .about("Fetch a single per-commit review row by commit SHA. GET "
                                 "/api/v2/pr/commit-reviews/{commit_sha}?repo=…&platform=…&pr_number=… (Cloud "
                                 "requires the PR scope on the query — the SHA alone is not unique across "
                                 "repos/PRs, so the row resolution needs all three.)")
                          .arg(Arg::positional("commit_sha").required()))
               .arg(Arg::flag("json")))
      .sub(with_scope(cli::Command("generate").about(
                          "Run the per-commit AI review pipeline over a list of commits. POST "
                          "/api/v2/pr/commit-review-generate. Commits come from a JSON file shaped as the "
                          "GenerateRequest.commits array"))
               .arg(Arg::option("commits_json_file").required().allow_hyphen_values().help(
                   "Path to a JSON file containing the `commits` array (CommitInput[]). Use `-` to read from "
                   "stdin"))
               .arg(Arg::option("pr_review_event_id").help(
                   "Optional umbrella PR review event UUID to link the rows to"))
               .arg(Arg::flag("json")))
      .subcommand_required()
      .help_when_bare();
}

}  // namespace

// The verbs and argument ids declared here are looked up by the same strings in read_action, and
// those of commit_review() in read_commit_review. A rename on one side alone breaks the lookup.
cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  return cli::Command("pr")
      .about("Trigger Zelk's AI-synthesized PR reviews (W7)")
      .sub(cli::Command("connect")
               .about("Print the cloud install URL for a platform (github | gitlab)")
               .arg(Arg::positional("platform").required()))
      .sub(cli::Command("review")
               .about("Generate (and optionally post) an AI-synthesized review")
               .arg(Arg::option("pr", Kind::I32).required())
               .arg(Arg::flag("dry_run"))
               .arg(Arg::option("base")))
      .sub(cli::Command("status").about("List recent PR review events for the current repo"))
      .sub(cli::Command("feedback")
               .about("Record feedback on a review event")
               .arg(Arg::positional("event_id").required())
               .arg(Arg::positional("verdict").required())
               .arg(Arg::option("note")))
      .sub(commit_review())
      .subcommand_required()
      .help_when_bare();
}

namespace {

// Reads through the 64-bit reader and then narrows. This holds for ids declared with Kind::I32,
// here pr and pr_number: 42 stays 42, but an id declared I64, such as limit, could carry
// 4294967297 and come out as 1.
Result<std::int32_t> i32(const cli::Matches& m, std::string_view id) {
  std::int64_t v = 0;
  ZELK_TAKE(v, reading::i64(m, id));
  return static_cast<std::int32_t>(v);  // the grammar keeps it in range
}

// Second level of the parse: m holds the matches of commit-review itself, so its subcommand is
// list, get or generate, and the arguments sit one level further down, in s.
Result<CommitReviewAction> read_commit_review(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const cli::Matches& s = *sub;
  const std::string& name = m.sub_name();
  if (name == "list") {
    CommitReviewList r;
    ZELK_TAKE(r.repo, reading::text(s, "repo"));
    ZELK_TAKE(r.platform, reading::text(s, "platform"));
    ZELK_TAKE(r.pr_number, i32(s, "pr_number"));
    // An option left out stays an empty optional, so the cloud call can tell it from a given
    // value; no default limit is filled in here.
    r.intent_type = s.opt_text("intent_type");
    r.limit = s.opt_i64("limit");
    r.json = s.flag("json");
    return r;
  }
  if (name == "get") {
    CommitReviewGet r;
    ZELK_TAKE(r.commit_sha, reading::text(s, "commit_sha"));
    ZELK_TAKE(r.repo, reading::text(s, "repo"));
    ZELK_TAKE(r.platform, reading::text(s, "platform"));
    ZELK_TAKE(r.pr_number, i32(s, "pr_number"));
    r.json = s.flag("json");
    return r;
  }
  if (name == "generate") {
    CommitReviewGenerate r;
    ZELK_TAKE(r.repo, reading::text(s, "repo"));
    ZELK_TAKE(r.platform, reading::text(s, "platform"));
    ZELK_TAKE(r.pr_number, i32(s, "pr_number"));
    // The text is kept as given, including - for standard input. Nothing is opened while parsing;
    // run() passes std::cin along for that case.
    ZELK_TAKE(r.commits_json_file, reading::text(s, "commits_json_file"));
    r.pr_review_event_id = s.opt_text("pr_review_event_id");
    r.json = s.flag("json");
    return r;
  }
  return unrecognized_subcommand(name);
}

// First level of the parse: builds the alternative of PrAction that belongs to the verb, and
// descends into read_commit_review for the one verb that has subcommands of its own.
Result<PrAction> read_action(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const cli::Matches& s = *sub;
  const std::string& name = m.sub_name();
  if (name == "connect") {
    Connect r;
    ZELK_TAKE(r.platform, reading::text(s, "platform"));
    return r;
  }
  if (name == "review") {
    Review r;
    ZELK_TAKE(r.pr, i32(s, "pr"));
    r.dry_run = s.flag("dry_run");
    r.base = s.opt_text("base");
    return r;
  }
  if (name == "status") return Status{};
  if (name == "feedback") {
    Feedback r;
    ZELK_TAKE(r.event_id, reading::text(s, "event_id"));
    ZELK_TAKE(r.verdict, reading::text(s, "verdict"));
    r.note = s.opt_text("note");
    return r;
  }
  if (name == "commit-review") {
    // s is passed down as the new parent, and with_command wraps the resulting action in a
    // CommitReview. The two results have different value types, so an error is rewrapped with
    // std::unexpected to leave as a Result<PrAction>.
    auto nested = reading::with_command<CommitReview>(read_commit_review(s));
    if (!nested) return std::unexpected(nested.error());
    return *nested;
  }
  return unrecognized_subcommand(name);
}

}  // namespace

Result<Pr> read(const cli::Matches& m) { return reading::with_command<Pr>(read_action(m)); }

// Parses first, so a bad command line ends before any verb is started. commit-review then leaves
// by its own route, and the other verbs share the visit below.
Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  // Handled ahead of the visit because its call also takes standard input and its result is mapped
  // to an exit by a different function.
  if (const auto* review = std::get_if<CommitReview>(&record->command))
    return Exit::cross_stderr_or_success(cloud_commands::run_pr_commit_review(ctx.process, review->command, {std::cout, std::cin, ctx.colour_stdout}));
  const repo::Context& c = ctx.process;
  // The visitor is compiled for each alternative, so if constexpr is needed: a.platform, for
  // example, would not compile for Status. The last else serves CommitReview, which has already
  // returned above; a new alternative without a branch would also land there and succeed without
  // doing anything.
  auto done = std::visit(
      [&](const auto& a) -> Result<void> {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Connect>) return zelk::pr_cmd::connect(c, a.platform, std::cout);
        else if constexpr (std::is_same_v<T, Review>) return zelk::pr_cmd::review(c, a.pr, a.dry_run, a.base, std::cout);
        else if constexpr (std::is_same_v<T, Status>) return zelk::pr_cmd::status(c, std::cout);
        else if constexpr (std::is_same_v<T, Feedback>) return zelk::pr_cmd::feedback(c, a.event_id, a.verdict, a.note, std::cout);
        else return {};
      },
      record->command);
  // What the verb wrote is pushed out before its result is turned into an exit, on failure as well
  // as on success.
  std::cout.flush();
  return Exit::cross_stdout_or_success(done);
}

}  // namespace zelk::app::cmd::pr
