// zelk skill.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/skill.hpp"

namespace zelk::app::cmd::skill {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("skill")
      .about("Cross-project agent-skill ledger. `record` writes one outcome row (5 signals × 4 taxonomy "
             "lenses) to the cloud; `stats` returns aggregated per-provider rows used for auto-routing. See "
             "zelk-cloud/migrations/029_agent_skill_outcomes.sql")
      .sub(cli::Command("record")
          .about("POST /api/v1/skill/outcomes — JSON body is a `SkillOutcome` struct. Falls back to writing "
                 "into `~/.zelk/agent_skills.json` (with the dirty-row marker) when the cloud is unreachable")
          .arg(Arg::option("json").required().help(
              "Full SkillOutcome as a JSON object. Pass via `--json '<...>'` or pipe `cat outcome.json | zelk "
              "skill record --json -`")))
      .sub(cli::Command("stats")
          .about("GET /api/v1/skill/stats — returns one row per provider for the requested taxonomy cell "
                 "(filtered by user via the auth token)")
          .arg(Arg::option("category").required().help(
              "Coarse category filter — frontend|backend|infra|refactor| security-review|architecture-review"))
          .arg(Arg::option("language").help("Optional fine_language filter"))
          .arg(Arg::option("layer").help("Optional fine_layer filter — ui|api|db|cli")))
      .sub(cli::Command("suggest")
          .about("Rank the providers for a taxonomy cell and print the single best one. This is the canonical "
                 "routing decision — `zelk skill stats` returns the raw rollup, `suggest` applies the `score "
                 "= q·pr/(1+cost)`, n≥10 formula (see `skill_rank`) and names a winner. zelk-shell's "
                 "dispatcher shells out to this so the CLI and the in-app derudur share exactly one ranker; "
                 "any external agent can ask \"best brain for this kind of task?\" the same way")
          .arg(Arg::option("category").required().help(
              "Coarse category — frontend|backend|infra|refactor| security-review|architecture-review"))
          .arg(Arg::option("language").help("Optional fine_language filter"))
          .arg(Arg::option("layer").help("Optional fine_layer filter — ui|api|db|cli"))
          .arg(Arg::flag("json").help(
              "Emit the suggestion as a JSON object (`{provider_id, score, sample_count}`) or `null` when no "
              "provider clears the sample threshold. Without this, a human-readable line is printed")))
      .subcommand_required();
}

namespace {

Result<SkillAction> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "record") {
    Record r;
    ZELK_TAKE(r.json, reading::text(*sub, "json"));
    return r;
  }
  if (name == "stats") {
    Stats r;
    ZELK_TAKE(r.category, reading::text(*sub, "category"));
    r.language = sub->opt_text("language");
    r.layer = sub->opt_text("layer");
    return r;
  }
  if (name == "suggest") {
    Suggest r;
    ZELK_TAKE(r.category, reading::text(*sub, "category"));
    r.language = sub->opt_text("language");
    r.layer = sub->opt_text("layer");
    r.json = sub->flag("json");
    return r;
  }
  return unrecognized_subcommand(name);
}

}  // namespace

Result<Skill> read(const cli::Matches& m) { return reading::with_command<Skill>(read_nested(m)); }

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  return Exit::cross_stderr_or_success(skill_cmd::run_skill(ctx.process, record->command, {std::cout, std::cin, ctx.colour_stdout}));
}

}  // namespace zelk::app::cmd::skill
