// zelk task.

#include <algorithm>
#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/task.hpp"

namespace zelk::app::cmd::task {

namespace {

using cli::Arg;

cli::Command with_id(std::string name, std::string about) {
  return cli::Command(std::move(name)).about(std::move(about)).arg(Arg::positional("id").required());
}

}  // namespace

cli::Command declare() {
  return cli::Command("task")
      .about("Team task tickets — create, claim, assign, comment, close")
      .sub(cli::Command("new")
          .about("Create a new task")
          .arg(Arg::positional("title").required().help("Task title"))
          .arg(Arg::option("body").short_flag('b').default_value("").help("Optional body / description"))
          .arg(Arg::option("priority").short_flag('p').default_value("medium").help(
              "Priority: low | medium | high | critical"))
          .arg(Arg::option("labels").short_flag('l').default_value("").help("Comma-separated labels"))
          .arg(Arg::option("author").help("Author (defaults to git config user.name / \"anon\")"))
          .arg(Arg::flag("json").help("Emit JSON")))
      .sub(cli::Command("list")
          .about("List tasks")
          .arg(Arg::option("status").short_flag('s').help(
              "Filter by status: open | in_progress | blocked | done | cancelled"))
          .arg(Arg::option("assignee").short_flag('a').help("Filter by assignee"))
          .arg(Arg::option("claimed_by").help("Filter by claimed_by"))
          .arg(Arg::flag("json").help("Emit JSON")))
      .sub(with_id("show", "Show full task detail").arg(Arg::flag("json")))
      .sub(with_id("claim", "Claim a task (assigns to current user/agent and marks in_progress)")
          .arg(Arg::option("as_who").help("Override claimer name (defaults to git config user.name / \"anon\")"))
          .arg(Arg::flag("json")))
      .sub(with_id("unclaim", "Release claim on a task").arg(Arg::flag("json")))
      .sub(with_id("assign", "Assign a task to someone (without claiming)")
          .arg(Arg::positional("who").required().help("Assignee name; pass \"none\" to clear"))
          .arg(Arg::flag("json")))
      .sub(with_id("comment", "Add a comment to a task")
          .arg(Arg::positional("body").required())
          .arg(Arg::option("as_who").help("Override author name"))
          .arg(Arg::flag("json")))
      .sub(with_id("close", "Mark task done").arg(Arg::flag("json")))
      .sub(with_id("reopen", "Reopen a closed task").arg(Arg::flag("json")))
      .sub(with_id("status", "Update task status manually (open|in_progress|blocked|done|cancelled)")
          .arg(Arg::positional("status").required())
          .arg(Arg::flag("json")))
      .sub(with_id("link", "Link a task to a PR or branch")
          .arg(Arg::option("pr").help("PR identifier (e.g. \"#123\" or URL)"))
          .arg(Arg::option("branch").help("Branch name"))
          .arg(Arg::flag("json")))
      .subcommand_required();
}

namespace {

Result<TaskSubcommands> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const cli::Matches& s = *sub;
  const std::string& name = m.sub_name();
  if (name == "new") {
    New r;
    ZELK_TAKE(r.title, reading::text(s, "title"));
    ZELK_TAKE(r.body, reading::text(s, "body"));
    ZELK_TAKE(r.priority, reading::text(s, "priority"));
    ZELK_TAKE(r.labels, reading::text(s, "labels"));
    r.author = s.opt_text("author");
    r.json = s.flag("json");
    return r;
  }
  if (name == "list") {
    List r;
    r.status = s.opt_text("status");
    r.assignee = s.opt_text("assignee");
    r.claimed_by = s.opt_text("claimed_by");
    r.json = s.flag("json");
    return r;
  }
  // The verbs of one task: its id first.
  constexpr std::string_view kOfOneTask[] = {"show", "claim", "unclaim", "assign", "comment",
                                             "close", "reopen", "status", "link"};
  if (std::find(std::begin(kOfOneTask), std::end(kOfOneTask), name) == std::end(kOfOneTask))
    return unrecognized_subcommand(name);
  std::string id;
  ZELK_TAKE(id, reading::text(s, "id"));
  const bool json = s.flag("json");
  if (name == "show") return Show{id, json};
  if (name == "claim") return Claim{id, s.opt_text("as_who"), json};
  if (name == "unclaim") return Unclaim{id, json};
  if (name == "assign") {
    Assign r{id, {}, json};
    ZELK_TAKE(r.who, reading::text(s, "who"));
    return r;
  }
  if (name == "comment") {
    Comment r{id, {}, std::nullopt, json};
    ZELK_TAKE(r.body, reading::text(s, "body"));
    r.as_who = s.opt_text("as_who");
    return r;
  }
  if (name == "close") return Close{id, json};
  if (name == "reopen") return Reopen{id, json};
  if (name == "status") {
    Status r{id, {}, json};
    ZELK_TAKE(r.status, reading::text(s, "status"));
    return r;
  }
  if (name == "link") return Link{id, s.opt_text("pr"), s.opt_text("branch"), json};
  return unrecognized_subcommand(name);
}

}  // namespace

Result<Task> read(const cli::Matches& m) { return reading::with_command<Task>(read_nested(m)); }

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  auto done = board::task_cmd::handle_task_command(ctx.process, record->command, std::cout, ctx.colour_stdout);
  std::cout.flush();
  return Exit::error_or_success(done);
}

}  // namespace zelk::app::cmd::task
