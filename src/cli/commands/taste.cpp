// zelk taste.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/taste.hpp"

namespace zelk::app::cmd::taste {

cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  const std::string repo_help = "Optional repo handle (org/name). Defaults to the git remote";
  return cli::Command("taste")
      .about("Taste Engine — observe and recall the project's coding patterns (named exports vs default, "
             "error_handling style, indent, etc.)")
      .sub(cli::Command("status")
          .about("Print observation counts grouped by template + language")
          .arg(Arg::flag("json")))
      .sub(cli::Command("list")
          .about("List distilled rules. Filter by status: active|provisional|candidate|deprecated")
          .arg(Arg::option("status").value_name("STATUS"))
          .arg(Arg::flag("json")))
      .sub(cli::Command("mine").about("Re-aggregate observations into rules. Idempotent").arg(Arg::flag("json")))
      .sub(cli::Command("approve")
          .about("Approve a rule by id — makes it `user_approved` and pins it into the CLAUDE.md taste block on "
                 "next sync")
          .arg(Arg::positional("id").value_name("ID").required()))
      .sub(cli::Command("reject")
          .about("Reject a rule — flips to deprecated and drops it from CLAUDE.md")
          .arg(Arg::positional("id").value_name("ID").required()))
      .sub(cli::Command("off")
          .about("Same as `reject`, but kept as a separate verb for chat UX (\"/taste off rule_xxx\" reads more "
                 "naturally than \"reject\")")
          .arg(Arg::positional("id").value_name("ID").required()))
      .sub(cli::Command("explain")
          .about("Show a single rule including its backing observations")
          .arg(Arg::positional("id").value_name("ID").required())
          .arg(Arg::flag("json")))
      .sub(cli::Command("sync-claude-md")
          .about("Re-render the `## Project Taste` block inside CLAUDE.md. Idempotent — skips if already current")
          .arg(Arg::flag("force").help("Force a re-write even if the rule set hasn't changed")))
      .sub(cli::Command("rules")
          .about("Return rules scoped to a file path (for the Story-pane chip). Always JSON — this surface is "
                 "consumed by the shell")
          .arg(Arg::option("file").value_name("FILE").required().help(
              "File path to score (relative to repo root or absolute)"))
          .arg(Arg::option("limit", Kind::USize).value_name("LIMIT").default_value("20").help(
              "Cap on returned rules; default 20")))
      .sub(cli::Command("check")
          .about("Check a commit's (or staged index's) diff for taste violations against active rules. Used by "
                 "`zelk pr-review` (Phase 2) and the strict-mode pre-commit hook (Phase 3). Exits non-zero when "
                 "violations are present")
          .arg(Arg::option("ref").value_name("REF").default_value("HEAD").help(
              "Commit ref to scan. Defaults to HEAD (the just-made commit). Ignored when --staged is set"))
          .arg(Arg::flag("staged").help("Scan the staged index (HEAD vs `git write-tree`) instead of a commit. "
                                        "Mirrors what the strict-mode pre-commit hook does"))
          .arg(Arg::option("threshold", Kind::F64).value_name("THRESHOLD").default_value("0.7").help(
              "Confidence floor — rules with confidence below this are skipped. 0.70 catches active rules; raise "
              "to 0.85 for strict gating"))
          .arg(Arg::flag("json")))
      .sub(cli::Command("push")
          .about("Push the local rule set to the mothership so teammates can pull it. Stored as a `kind: "
                 "taste_rules` entry in cloud project_memory. Phase 3 (v3) — opt-in. Requires `zelk cloud login`")
          .arg(Arg::option("repo_full_name").value_name("REPO_FULL_NAME").help(repo_help))
          .arg(Arg::flag("all").help("Only push active + provisional rules (the recommended default). Set --all to "
                                     "include candidates and deprecated"))
          .arg(Arg::flag("json")))
      .sub(cli::Command("pull")
          .about("Pull the team's rule set from the mothership and merge into `.zelk/taste/rules.json`. Local "
                 "`user_approved` decisions are preserved; conflicting rules pick the side with higher confidence")
          .arg(Arg::option("repo_full_name").value_name("REPO_FULL_NAME").help(repo_help))
          .arg(Arg::flag("dry_run").help("Print the merge result but don't write to disk"))
          .arg(Arg::flag("json")))
      .sub(cli::Command("observe")
          .about("(Internal) Observe a single commit. Called from the post-commit path; safe to invoke manually "
                 "for replay/debugging")
          .hidden()
          .arg(Arg::positional("sha").value_name("SHA").required())
          .arg(Arg::option("agent").value_name("AGENT").default_value("human"))
          .arg(Arg::option("intent_id").value_name("INTENT_ID")))
      .sub(cli::Command("signal")
          .about("(Internal) Record a negative-signal observation. Called from the post-tool-use hook (`--kind "
                 "edit_on_top`) and the rewind handler (`--kind rewind`). Always operates on HEAD unless "
                 "--commit-sha is given")
          .hidden()
          .arg(Arg::option("kind").value_name("KIND").required())
          .arg(Arg::option("file").value_name("FILE").required())
          .arg(Arg::option("commit_sha").value_name("COMMIT_SHA"))
          .arg(Arg::option("agent").value_name("AGENT").default_value("human")))
      .subcommand_required();
}

namespace {

Result<TasteSubcommands> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  namespace t = cmd_taste;
  if (name == "status") return t::Status{.json = sub->flag("json")};
  if (name == "list") return t::List{.status = sub->opt_text("status"), .json = sub->flag("json")};
  if (name == "mine") return t::Mine{.json = sub->flag("json")};
  if (name == "approve" || name == "reject" || name == "off" || name == "explain") {
    std::string id;
    ZELK_TAKE(id, reading::text(*sub, "id"));
    if (name == "approve") return t::Approve{id};
    if (name == "reject") return t::Reject{id};
    if (name == "off") return t::Off{id};
    return t::Explain{.id = id, .json = sub->flag("json")};
  }
  if (name == "sync-claude-md") return t::SyncClaudeMd{.force = sub->flag("force")};
  if (name == "rules") {
    t::Rules r;
    ZELK_TAKE(r.file, reading::text(*sub, "file"));
    ZELK_TAKE(r.limit, reading::u64(*sub, "limit"));
    return r;
  }
  if (name == "check") {
    t::Check r;
    ZELK_TAKE(r.ref, reading::text(*sub, "ref"));
    r.staged = sub->flag("staged");
    ZELK_TAKE(r.threshold, reading::f64(*sub, "threshold"));
    r.json = sub->flag("json");
    return r;
  }
  if (name == "push") {
    return t::Push{.repo_full_name = sub->opt_text("repo_full_name"), .all = sub->flag("all"),
                   .json = sub->flag("json")};
  }
  if (name == "pull") {
    return t::Pull{.repo_full_name = sub->opt_text("repo_full_name"), .dry_run = sub->flag("dry_run"),
                   .json = sub->flag("json")};
  }
  if (name == "observe") {
    t::Observe r;
    ZELK_TAKE(r.sha, reading::text(*sub, "sha"));
    ZELK_TAKE(r.agent, reading::text(*sub, "agent"));
    r.intent_id = sub->opt_text("intent_id");
    return r;
  }
  if (name == "signal") {
    t::Signal r;
    ZELK_TAKE(r.kind, reading::text(*sub, "kind"));
    ZELK_TAKE(r.file, reading::text(*sub, "file"));
    r.commit_sha = sub->opt_text("commit_sha");
    ZELK_TAKE(r.agent, reading::text(*sub, "agent"));
    return r;
  }
  return unrecognized_subcommand(name);
}

}  // namespace

Result<Taste> read(const cli::Matches& m) { return reading::with_command<Taste>(read_nested(m)); }

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const cmd_taste::Streams io{std::cout, std::cerr};
  auto status = cmd_taste::run(record->command, ctx.process, io);
  std::cout.flush();
  return Exit::error_or_status(status);
}

}  // namespace zelk::app::cmd::taste
