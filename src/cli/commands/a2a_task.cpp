// zelk a2a-task.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/a2a_task.hpp"
#include "cli/commands/reading.hpp"

namespace zelk::app::cmd::a2a_task {

// Defines the grammar of `zelk a2a-task`, turns the parsed values into one action and hands it to
// the cloud command. The ids given to Arg here are the same strings read_action looks up, so the
// two must change together. run calls read, which wraps read_action's result in an A2aTask, and a
// reading error ends the command before cloud_commands::run_a2a_task is reached. No request is
// built here; the routes named in the help are text only.
cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  // Shared by create, get and patch, which answer with one task; list has its own wording because
  // it prints a table, and delete gives no help for the flag.
  const char* json_status = "Print the full JSON envelope instead of a status line";
  // Shared by the status help of list and patch. It is help text, not a choice list, so the
  // grammar accepts other words as well. The command's about text spells the states out again, so
  // a new state has to be added in both places. It is a plain pointer, which is why the uses below
  // wrap the literal before it in std::string: two char pointers cannot be joined with +.
  const char* statuses =
      "One of submitted | working | input-required | completed | failed | canceled | rejected | auth-required";
  return cli::Command("a2a-task")
      .about("S2-AT: A2A v1.2 task lifecycle CLI mirror of zelk_a2a_task_create / get / list / patch MCP "
             "tools. Wraps POST/GET/PATCH /api/v2/a2a/tasks for fire-and-poll work (cross-repo refactor, "
             "multi-step review) where the one-shot `/a2a/messages` endpoint is not enough. Lifecycle states "
             "per A2A v1.2 §4: submitted | working | input-required | completed | failed | canceled | "
             "rejected | auth-required. Terminal states are sticky cloud-side")
      .sub(cli::Command("create")
               .about("Create a new A2A v1.2 task. Returns the row in 'submitted' state with a stable id the caller "
                      "can poll via `zelk a2a-task get`. Wraps POST /api/v2/a2a/tasks")
               .arg(Arg::option("agent_kind").required().help(
                   "Required. Agent kind label, e.g. 'zelk-pr-review', 'zelk-cross-repo-refactor'. Server "
                   "validates non-empty"))
               .arg(Arg::option("input").required().help(
                   "Required. Free-form input the assigned worker will process. Server validates non-empty"))
               .arg(Arg::option("repo").help(
                   "Optional repo scope. Resolved by github_full_name; unknown repo => HTTP 404"))
               .arg(Arg::option("context_id").help("Optional context_id for grouping related tasks"))
               .arg(Arg::option("metadata_json").help(
                   "Optional metadata as a JSON object string. Forwarded verbatim into the input_metadata column"))
               .arg(Arg::option("parent").help(
                   "Bucket K1 — hierarchy parent. The brain sets this when minting a wave under its plan, a task "
                   "under its wave, or a subtask under its task"))
               .arg(Arg::option("kind").help(
                   "Bucket K1 — `plan | wave | task | subtask`. Defaults to `task` when omitted (server-side "
                   "default)"))
               .arg(Arg::option("acceptance_criteria").help(
                   "Bucket K1 — required (non-empty) when --kind is plan|wave|task. What `zelk prove` ultimately "
                   "verifies"))
               .arg(Arg::option("branch").help(
                   "Bucket K1 — git branch the task is created on. Defaults to the current branch (auto-detected "
                   "via `git rev-parse --abbrev-ref HEAD`) if --branch is omitted and we're inside a git work "
                   "tree"))
               .arg(Arg::option("tag").list().help(
                   "Bucket K1 — discovery tags. Repeat `--tag foo --tag bar` to attach multiple. Server stores in "
                   "`tags TEXT[]` (GIN-indexed)"))
               .arg(Arg::option("assignee").help(
                   "Bucket K1 — assignee user UUID. Validated cross-org server-side"))
               .arg(Arg::option("status").help(
                   "WRK-02 — initial lifecycle state. `planned` (or `draft`) mints a visibility row that runners "
                   "polling `?status=submitted` never execute; omit for the server default (`submitted`, the live "
                   "queue). Only planning states are accepted at create time"))
               .arg(Arg::flag("json").help(json_status)))
      .sub(cli::Command("get")
               .about("Read one task by id. Wraps GET /api/v2/a2a/tasks/{id}. 404 surfaces as a CLI error so a "
                      "polling loop can decide whether to retry")
               .arg(Arg::positional("id").required().help("Required. Task UUID returned by `zelk a2a-task create`"))
               .arg(Arg::flag("json").help(json_status)))
      .sub(cli::Command("list")
               .about("List tasks. Wraps GET /api/v2/a2a/tasks. Read-only; idempotent. Filters compose: --status + "
                      "--repo narrow the returned set")
               .arg(Arg::option("status").help(std::string("Filter by status. ") + statuses))
               .arg(Arg::option("repo").help("Filter by repo (github_full_name)"))
               .arg(Arg::option("limit", Kind::I64).help("Cap returned rows. Cloud default 100, max 500"))
               .arg(Arg::flag("json").help("Print raw JSON envelope instead of a human-readable table")))
      .sub(cli::Command("delete")
               .about("Remove a task. Wraps DELETE /api/v2/a2a/tasks/{id}.\n\n"
                      "The way back from a row that should never have been created — a terminal state cannot be "
                      "patched away, so before this existed a task filed by mistake was permanent. Yours or, if you "
                      "administer the org, anyone's; a task with children refuses until its leaves are gone.")
               .arg(Arg::positional("id").required().help("Task id (uuid)"))
               .arg(Arg::flag("json")))
      .sub(cli::Command("patch")
               .about("Patch a task's status (and optionally result + error_message). Wraps PATCH "
                      "/api/v2/a2a/tasks/{id}. Terminal states (completed | failed | canceled | rejected) are "
                      "sticky cloud-side — re- patching a terminal task surfaces as HTTP 409")
               .arg(Arg::positional("id").required().help(
                   "Required. Task UUID returned by `zelk a2a-task create` or seen in `zelk a2a-task list`"))
               .arg(Arg::option("status").required().help(std::string("Required. New status. ") + statuses))
               .arg(Arg::option("result_json").help(
                   "Optional result payload as a JSON object string. Most commonly set on transition into "
                   "`completed`"))
               .arg(Arg::option("error_message").help(
                   "Optional error_message. Most commonly set on transition into `failed`"))
               .arg(Arg::flag("json").help(json_status)))
      .subcommand_required()
      .help_when_bare();
}

namespace {

// Picks the action by subcommand name and fills it from that subcommand's own matches, not from
// the outer ones. Required values go through reading::text and ZELK_TAKE so that a failed read
// becomes this function's error; optional ones are copied as they are, absent or not.
Result<A2aTaskAction> read_action(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  // The grammar already demands a subcommand, but the pointer is dereferenced on the next line, so
  // its absence is turned into an error first.
  if (!sub) return no_subcommand();
  const cli::Matches& s = *sub;
  const std::string& name = m.sub_name();
  if (name == "create") {
    Create r;
    ZELK_TAKE(r.agent_kind, reading::text(s, "agent_kind"));
    ZELK_TAKE(r.input, reading::text(s, "input"));
    // From here on an option left out stays empty. Defaults that the help mentions, such as kind
    // `task` or the current git branch, are not filled in by this reader; whoever receives the
    // action sees that the user gave nothing.
    r.repo = s.opt_text("repo");
    r.context_id = s.opt_text("context_id");
    // Carried as text and not parsed here, so malformed JSON does not fail in this reader.
    r.metadata_json = s.opt_text("metadata_json");
    r.parent = s.opt_text("parent");
    r.kind = s.opt_text("kind");
    r.acceptance_criteria = s.opt_text("acceptance_criteria");
    r.branch = s.opt_text("branch");
    // A repeatable option, read as a list: `--tag foo --tag bar` gives two entries, and no tag at
    // all needs no separate case.
    r.tag = s.texts("tag");
    r.assignee = s.opt_text("assignee");
    // Optional here, unlike in patch, because a new task can take the server's default state.
    r.status = s.opt_text("status");
    r.json = s.flag("json");
    return r;
  }
  // get and delete take the same two arguments, so the id is read once for both and the name is
  // tested again to choose the type. Only one of the two returns runs, so id is moved from once.
  if (name == "get" || name == "delete") {
    std::string id;
    ZELK_TAKE(id, reading::text(s, "id"));
    // Get and Delete are filled by position, so the order must stay that of their fields: id, then
    // json.
    if (name == "get") return Get{std::move(id), s.flag("json")};
    return Delete{std::move(id), s.flag("json")};
  }
  // Filled by position too. status and repo are read the same way, so swapping them could still
  // compile and would filter by the wrong column. limit is a signed number with no bounds applied
  // here; the 100 and 500 in its help are the cloud's.
  if (name == "list") return List{s.opt_text("status"), s.opt_text("repo"), s.opt_i64("limit"), s.flag("json")};
  if (name == "patch") {
    Patch r;
    ZELK_TAKE(r.id, reading::text(s, "id"));
    // Required, because a patch is about the new status; result and error message only accompany
    // it. The word is passed on as typed, without a check against the known states.
    ZELK_TAKE(r.status, reading::text(s, "status"));
    // Text like metadata_json in create, and likewise not parsed here.
    r.result_json = s.opt_text("result_json");
    r.error_message = s.opt_text("error_message");
    r.json = s.flag("json");
    return r;
  }
  // Reached when no branch above matched. A subcommand added to declare without a branch in this
  // function would parse and then end here.
  return unrecognized_subcommand(name);
}

}  // namespace

// Puts the chosen action into the command field of A2aTask, so that run has a single Result to
// test for both the wrapping and the reading.
Result<A2aTask> read(const cli::Matches& m) { return reading::with_command<A2aTask>(read_action(m)); }

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  // Must come before record->command is used below, since a failed read holds no record.
  if (!record) return Exit::error(record.error().message);
  // The braces bundle output, input and whether standard output takes colour, in that order. The
  // command gets its streams this way instead of choosing them itself.
  return Exit::cross_stderr_or_success(cloud_commands::run_a2a_task(ctx.process, record->command, {std::cout, std::cin, ctx.colour_stdout}));
}

}  // namespace zelk::app::cmd::a2a_task
