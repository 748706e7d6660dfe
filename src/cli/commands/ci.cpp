// zelk ci: run, status, list and export, each ending with the status its body gives (1 when a
// blocking step failed, 2 when the run could not take place).

#include <iostream>

#include "ci/ci_cmd/ci_cmd.hpp"
#include "cli/app.hpp"
#include "cli/commands/ci.hpp"
#include "cli/commands/reading.hpp"
#include "zelk/repo.hpp"

namespace zelk::app::cmd::ci {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("ci")
      .about("Semantic CI — run, list, and export the declarative .zelk/pipelines that orchestrate Zelk's "
             "gates (secrets, half-finished code, goal-aligned, build). The same pipeline drives your local "
             "git hooks and the GitHub Action `zelk ci export` generates")
      .sub(cli::Command("run")
          .about("Run the pipeline for a trigger and print the verdict. Exits non-zero when a blocking step "
                 "fails (so a git hook / CI job fails the build)")
          .arg(Arg::option("trigger").default_value("manual").help(
              "Which event to run for: pre-commit | pre-push | pr | manual"))
          .arg(Arg::option("base").default_value("HEAD").help(
              "Base ref for the `pr` trigger's diff + intent score"))
          .arg(Arg::flag("json").help("Emit the PipelineRun(s) as JSON (for the desktop Checks surface)")))
      .sub(cli::Command("list")
          .about("Show the declared pipelines (or the built-in default when none)")
          .arg(Arg::flag("json")))
      .sub(cli::Command("status").about("Quick verdict against the staged work (the pre-commit checks)"))
      .sub(cli::Command("export")
          .about("Write a GitHub Actions workflow that runs the SAME pipeline in the cloud on every PR — "
                 "single source of truth with your local hooks")
          .arg(Arg::option("out").default_value(".github/workflows/zelk-checks.yml").help(
              "Output path for the workflow file")))
      .subcommand_required();
}

namespace {

Result<CiCmd> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "run") {
    Run r;
    ZELK_TAKE(r.trigger, reading::text(*sub, "trigger"));
    ZELK_TAKE(r.base, reading::text(*sub, "base"));
    r.json = sub->flag("json");
    return r;
  }
  if (name == "list") {
    List r;
    r.json = sub->flag("json");
    return r;
  }
  if (name == "status") {
    return Status{};
  }
  if (name == "export") {
    Export r;
    ZELK_TAKE(r.out, reading::text(*sub, "out"));
    return r;
  }
  return unrecognized_subcommand(name);
}

}  // namespace

Result<Ci> read(const cli::Matches& m) { return reading::with_command<Ci>(read_nested(m)); }

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const repo::Context& context = ctx.process;
  const ci_cmd::Streams io{std::cout, std::cerr};
  const int status = std::visit(
      [&](const auto& c) -> int {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, Run>) return ci_cmd::cmd_run(c.trigger, c.base, c.json, context, io);
        if constexpr (std::is_same_v<T, List>) return ci_cmd::cmd_list(c.json, context, io);
        if constexpr (std::is_same_v<T, Status>) return ci_cmd::cmd_run("pre-commit", "HEAD", false, context, io);
        if constexpr (std::is_same_v<T, Export>) return ci_cmd::cmd_export(c.out, context, io);
      },
      record->command);
  std::cout.flush();
  return Exit::status_if_nonzero(status);
}

}  // namespace zelk::app::cmd::ci
