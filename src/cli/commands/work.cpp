// zelk work: the nested set of new, claude, spawn, list, run, merge and drop,
// read into the module's own record; its errors end through the error exit.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/work.hpp"

namespace zelk::app::cmd::work {

namespace {

// Declares the nested work command with its alias wt, maps the matched subcommand to one
// alternative of the work module's variant, and passes that to zelk::work::handle. The help texts
// and argument builders at the top are shared between subcommands, which keeps the ids equal, so
// read can look up "name", "from" and "no_setup" the same way in each branch. run reads first and
// stops on an error, so nothing is opened, merged or dropped for a command line that does not
// read.
constexpr const char* kNewName =
    "What this piece of work is about — a name or a whole title, which becomes branch `work/<slug>`. Optional: with no "
    "name the start point is used, and only failing that a memorable place name";
constexpr const char* kSessionName =
    "What this session is about — a name or a whole title, which becomes branch `work/<slug>`. Optional: with no name "
    "the start point is used, and only failing that a memorable place name";
// For run, merge and drop, which act on a worktree that already exists; there the name is required
// and has no fallback.
constexpr const char* kWorkName = "The work name (its slug, or the full `work/<slug>` branch)";

cli::Arg from_arg() {
  return cli::Arg::option("from").value_name("FROM").help("Branch or commit to start from (default: the current HEAD)");
}
// The caller decides whether the name may be left out: new, claude and spawn pass false, while
// run, merge and drop pass true. required() is called for its effect on the argument itself and
// its result is dropped.
cli::Arg name_arg(const char* help, bool required) {
  auto a = cli::Arg::positional("name").value_name("NAME").help(help);
  if (required) a.required();
  return a;
}
// Shared by claude and spawn. new declares the same id with its own help text because it launches
// nothing afterwards.
cli::Arg launch_no_setup() {
  return cli::Arg::flag("no_setup").help("Skip the project's `[worktree] setup` warm-up before launching");
}

}  // namespace

cli::Command declare() {
  using cli::Arg;
  // In spawn the name is declared before the variable-length cmd. With `zelk work spawn fix --
  // make test`, name is "fix" and cmd holds "make" and "test".
  return cli::Command("work")
      .about("Open isolated worktrees for parallel coding sessions (a second Claude Code, Codex, or your own "
             "hands), then merge each back AST-aware and recorded in the intent log — no branch-switching, no "
             "lost work")
      .alias("wt")
      .sub(cli::Command("new")
               .about("Open a fresh isolated worktree for a parallel session")
               .arg(name_arg(kNewName, false))
               .arg(from_arg())
               .arg(Arg::flag("quiet").help("Print only the new worktree path, e.g. `cd \"$(zelk work new x --quiet)\"`"))
               .arg(Arg::flag("no_setup").help("Skip the project's `[worktree] setup` warm-up command for this one")))
      .sub(cli::Command("claude")
               .about("Open a fresh isolated worktree AND launch Claude Code inside it in one step — the \"spawn a new "
                      "agent, it lands in its own workspace\" flow")
               .arg(name_arg(kSessionName, false))
               .arg(from_arg())
               .arg(launch_no_setup()))
      .sub(cli::Command("spawn")
               .about("Open a fresh isolated worktree AND run any command inside it (codex, zelk, your editor, a "
                      "shell). `zelk work spawn <name> -- <cmd> [args…]`")
               .arg(name_arg(kSessionName, false))
               .arg(from_arg())
               .arg(launch_no_setup())
               .arg(Arg::positional("cmd").value_name("CMD").var_args().help(
                   "The command to run inside the worktree (everything after `--`)")))
      .sub(cli::Command("list")
               .about("List every active work worktree and how far ahead each one is")
               .arg(Arg::flag("json")))
      .sub(cli::Command("run")
               .about("Run the project's `[worktree] run` command inside a work worktree (e.g. start its dev server), "
                      "without leaving your current checkout")
               .arg(name_arg(kWorkName, true)))
      .sub(cli::Command("merge")
               .about("AST-merge a work worktree's branch back into the current branch — gated by an optional check "
                      "and recorded in the intent log")
               .arg(name_arg(kWorkName, true))
               .arg(Arg::option("verify").value_name("VERIFY").help(
                   "A command to run inside the worktree as a gate before merging (e.g. a build or test). If it "
                   "fails, the merge is refused and nothing changes"))
               .arg(Arg::flag("keep").help("Keep the worktree + branch after merging (default: remove them)")))
      .sub(cli::Command("drop")
               .about("Tear down a work worktree and delete its branch (without merging)")
               .arg(name_arg(kWorkName, true)))
      .subcommand_required();
}

Result<Work> read(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  // The lambda and the branches below all go through sub, so a null one must return before them.
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  namespace w = zelk::work;
  Work r;
  // For fields that are plain strings. The names read this way are declared required, so the empty
  // fallback only satisfies the type. new, claude and spawn use opt_text instead, because a
  // missing name has a meaning of its own there: one is chosen from the start point or a place
  // name.
  auto text = [&](const char* id) { return sub->opt_text(id).value_or(std::string()); };
  if (name == "new") {
    // The braces fill the fields by position, here name, from, quiet, no_setup. The last two are
    // both switches, so swapping them would still compile and quietly change what the command
    // does.
    r.command = w::New{sub->opt_text("name"), sub->opt_text("from"), sub->flag("quiet"), sub->flag("no_setup")};
  } else if (name == "claude") {
    r.command = w::Claude{sub->opt_text("name"), sub->opt_text("from"), sub->flag("no_setup")};
  } else if (name == "spawn") {
    r.command = w::Spawn{sub->opt_text("name"), sub->opt_text("from"), sub->flag("no_setup"), sub->texts("cmd")};
  } else if (name == "list") {
    r.command = w::List{sub->flag("json")};
  } else if (name == "run") {
    r.command = w::Run{text("name")};
  } else if (name == "merge") {
    r.command = w::Merge{text("name"), sub->opt_text("verify"), sub->flag("keep")};
  } else if (name == "drop") {
    r.command = w::Drop{text("name")};
  } else {
    // Returning here keeps a default-constructed command from reaching handle, where it would pass
    // for the first alternative of the variant.
    return unrecognized_subcommand(name);
  }
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  auto done = zelk::work::handle(record->command, ctx.process,
                                 {std::cout, std::cerr, ctx.colour_stdout, ctx.colour_stderr});
  // Both streams are flushed before the result is examined, so what handle wrote is out on the
  // failing path as well as on the successful one.
  std::cout.flush();
  std::cerr.flush();
  if (!done) return Exit::error(done.error().message);
  return Exit::success();
}

}  // namespace zelk::app::cmd::work
