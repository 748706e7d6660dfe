// zelk handover-cloud.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/handover_cloud.hpp"
#include "cli/commands/reading.hpp"

namespace zelk::app::cmd::handover_cloud {

// Declares the command line for listing and pushing cloud handovers and turns the parsed values
// into the cloud module's own argument records. A run goes from the matches through read, which
// picks one alternative of the action variant by subcommand name, to the cloud call in run. The
// names declared here are the keys read_nested looks up, so the two must change together. A value
// that can't be read ends the run before the cloud call.
cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  return cli::Command("handover-cloud")
      .about("S2-HCL: cloud handover ledger CLI mirror of zelk_handover_cloud_list / zelk_handover_cloud_push "
             "MCP tools. Wraps GET/POST /api/v2/handovers — the cross-machine pickup queue another agent can "
             "resume work from. Local `zelk handover <agent>` produces the payload; this surface publishes "
             "the summary to a queue another machine can read")
      .sub(cli::Command("list")
          .about("List handovers in the cloud handover ledger (newest first). Wraps GET /api/v2/handovers — "
                 "returns paginated rows with (id, session_id, agent_name, summary, token_count, created_at)")
          .arg(Arg::option("page", Kind::I64).help("1-based page number. Default 1"))
          .arg(Arg::option("limit", Kind::I64).help("Max rows per page. Cloud default 50, max 200"))
          .arg(Arg::flag("json").help("Print raw JSON envelope instead of a human-readable table")))
      .sub(cli::Command("push")
          .about("Push a handover summary to the cloud ledger so an agent on another machine can discover and "
                 "resume the work. Wraps POST /api/v2/handovers. The local `zelk handover <agent>` command "
                 "produces the dense XML payload; this surface persists the summary line a receiving agent "
                 "uses to pick which session to resume")
          .arg(Arg::option("session_id").required().help(
              "Required. Session identifier the receiving agent will resume against"))
          .arg(Arg::option("agent_name").required().help(
              "Required. Source agent name, e.g. 'claude', 'cursor', 'gemini'"))
          .arg(Arg::option("summary").required().help(
              "Required. One-paragraph human-readable summary of where the session was when the handover was "
              "generated"))
          .arg(Arg::option("token_count", Kind::I64).help(
              "Optional: token count of the source session at handover time, for downstream sizing"))
          .arg(Arg::flag("json").help("Print the raw JSON response instead of a status line")))
      .subcommand_required();
}

namespace {

// The options belong to the subcommand's own matches, so lookups go through sub, while the
// subcommand's name is asked of the parent.
Result<HandoverCloudAction> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "list") {
    List r;
    // Neither page nor limit has a declared default, so both are read as optional values and the 1
    // and 50 in the help text are not filled in here.
    r.page = sub->opt_i64("page");
    r.limit = sub->opt_i64("limit");
    r.json = sub->flag("json");
    return r;
  }
  if (name == "push") {
    Push r;
    // A failed read of a required text is handed back as this function's error, so a half-filled
    // Push doesn't reach run.
    ZELK_TAKE(r.session_id, reading::text(*sub, "session_id"));
    ZELK_TAKE(r.agent_name, reading::text(*sub, "agent_name"));
    ZELK_TAKE(r.summary, reading::text(*sub, "summary"));
    r.token_count = sub->opt_i64("token_count");
    r.json = sub->flag("json");
    return r;
  }
  // A subcommand added to declare without a branch above ends here.
  return unrecognized_subcommand(name);
}

}  // namespace

Result<HandoverCloud> read(const cli::Matches& m) { return reading::with_command<HandoverCloud>(read_nested(m)); }

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  return Exit::cross_stderr_or_success(cloud_commands::run_handover_cloud(ctx.process, record->command, {std::cout, std::cin, ctx.colour_stdout}));
}

}  // namespace zelk::app::cmd::handover_cloud
