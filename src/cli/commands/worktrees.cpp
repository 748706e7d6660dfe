// zelk worktrees.

#include <algorithm>
#include <iterator>

#include <unistd.h>

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/worktrees.hpp"
#include "worktree/worktrees_cmd/worktrees_cmd.hpp"

namespace zelk::app::cmd::worktrees {

namespace {

// Declares the worktrees command, whose verb is optional, and dispatches either the board or one
// of the six verbs to worktrees_cmd. read asks is_verb before it reads a nested command; otherwise
// the command stays absent, which run takes as a request for the board. The board's three switches
// exist on both the parent and `list`, and run joins the two sets. A new verb therefore needs an
// entry in this table, a declaration, a branch in read_nested and one in run.
constexpr std::string_view kVerbs[] = {"list", "whoami", "say", "inbox", "assign", "mine"};

}  // namespace

// A verb that is declared but missing from the table gives false here, and read would then leave
// the command absent and show the board instead of reporting an error.
bool is_verb(std::string_view name) { return std::find(std::begin(kVerbs), std::end(kVerbs), name) != std::end(kVerbs); }

cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  // Shared by inbox and mine. The default is given as text and parsed like typed input, so reading
  // the limit finds a value even when the option is left out.
  auto limit = [] { return Arg::option("limit", Kind::USize).short_flag('l').default_value("20"); };
  // The verb is optional: a bare `zelk worktrees` shows the board with the
  // parent's own flags.
  return cli::Command("worktrees")
      .about("Cross-worktree control plane — every checkout of this repo, which agent is in it, what each is "
             "holding, and where two of them are converging on the same symbol. Bare `zelk worktrees` shows "
             "the board")
      .sub(cli::Command("list")
          .about("The board: every checkout, who is working in it, and what is contended. Same as bare `zelk "
                 "worktrees`")
          .arg(Arg::flag("json"))
          .arg(Arg::flag("no_git_status").help(
              "Skip the per-checkout working-tree read (dirty count, drift from trunk). Two git invocations per "
              "checkout, so worth dropping on a repo with many trees when you only want the roster"))
          .arg(Arg::flag("all").help(
              "Include checkouts that are clean and have nobody working in them. They're summarised as a count by "
              "default so the busy ones lead")))
      .sub(cli::Command("whoami")
          .about("Which checkout am I in, and where does my state land? Prints the shared plane and the private "
                 "one, which is the whole design in two lines")
          .arg(Arg::flag("json")))
      .sub(cli::Command("say")
          .about("Say something to another checkout. `--to <name>` addresses one (use `main` for the main "
                 "checkout); omitted, it reaches every agent")
          .arg(Arg::positional("message").required().help("The message"))
          .arg(Arg::option("to").help(
              "Who to address: a checkout (`auckland`, `main`), an agent (`codex`), or one agent in one checkout "
              "(`codex@auckland`). Omitted, the message reaches every agent in every checkout"))
          .arg(Arg::flag("json")))
      .sub(cli::Command("inbox")
          .about("Read what other checkouts have said to this one")
          .arg(limit())
          .arg(Arg::option("agent").help(
              "Collect mail addressed to this agent by name, e.g. `codex`. A session that has already claimed work "
              "is recognised without it"))
          .arg(Arg::flag("json")))
      .sub(cli::Command("assign")
          .about("Hand a board task to an agent in another checkout — \"codex, in auckland, take ZELK-42\". Writes "
                 "the address onto the task AND tells the agent, so the assignment survives everyone logging off")
          .arg(Arg::positional("task").required().help("The task: a uuid, `ZELK-42`, or a bare `42`"))
          .arg(Arg::option("to").help("Agent to give it to, e.g. `codex`, `claude`, `gemini`"))
          .arg(Arg::option("in_worktree").long_flag("in").help(
              "Checkout the work is to happen in, e.g. `auckland` or `main`"))
          .arg(Arg::flag("json")))
      .sub(cli::Command("mine")
          .about("What has been assigned to me here — the board rows addressed to this checkout, and to this "
                 "agent or to nobody in particular")
          .arg(Arg::option("agent").help("Answer as this agent rather than the session's own identity"))
          .arg(limit())
          .arg(Arg::flag("json")))
      .arg(Arg::flag("json"))
      .arg(Arg::flag("no_git_status").help(
          "Skip the per-checkout working-tree read (dirty count, drift from trunk)"))
      .arg(Arg::flag("all").help("Include checkouts that are clean and have nobody working in them"));
}

namespace {

Result<WorktreeSubcommands> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  // read calls this only once a verb is present, but the pointer is turned into a reference on the
  // next line, so null is ruled out here too.
  if (!sub) return no_subcommand();
  const cli::Matches& s = *sub;
  const std::string& name = m.sub_name();
  // The fields are filled by position: json, no_git_status, all. All three are bool, so a changed
  // order would compile and mix up the switches.
  if (name == "list") return List{s.flag("json"), s.flag("no_git_status"), s.flag("all")};
  if (name == "whoami") return Whoami{s.flag("json")};
  if (name == "say") {
    Say r;
    ZELK_TAKE(r.message, reading::text(s, "message"));
    r.to = s.opt_text("to");
    r.json = s.flag("json");
    return r;
  }
  if (name == "inbox") {
    Inbox r;
    // `inbox` alone gives 20 through the declared default, and `inbox -l 5` gives 5.
    ZELK_TAKE(r.limit, reading::u64(s, "limit"));
    r.agent = s.opt_text("agent");
    r.json = s.flag("json");
    return r;
  }
  if (name == "assign") {
    Assign r;
    ZELK_TAKE(r.task, reading::text(s, "task"));
    // Both addresses may be absent, together or singly; this reader demands neither and passes
    // them on as they are.
    r.to = s.opt_text("to");
    // The lookup uses the id, not the spelling on the command line: the option is typed as `--in
    // auckland` but stored under in_worktree.
    r.in_worktree = s.opt_text("in_worktree");
    r.json = s.flag("json");
    return r;
  }
  if (name == "mine") {
    Mine r;
    r.agent = s.opt_text("agent");
    ZELK_TAKE(r.limit, reading::u64(s, "limit"));
    r.json = s.flag("json");
    return r;
  }
  return unrecognized_subcommand(name);
}

}  // namespace

Result<Worktrees> read(const cli::Matches& m) {
  Worktrees r;
  // The presence test comes first, so the verb's name is consulted only when there is one. For a
  // bare `zelk worktrees` the command stays empty and the switches below are still read.
  if (m.sub() && is_verb(m.sub_name())) ZELK_TAKE(r.command, read_nested(m));
  // These come from the parent's matches only. `worktrees --json list` sets this field, while
  // `worktrees list --json` sets the one inside List.
  r.json = m.flag("json");
  r.no_git_status = m.flag("no_git_status");
  r.all = m.flag("all");
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const repo::Context& c = ctx.process;
  const worktrees_cmd::Io io{std::cout, std::cerr, ctx.colour_stdout, ctx.colour_stderr};
  const auto pid = static_cast<std::uint32_t>(::getpid());
  // Stays 0 if no branch below matches, so an alternative added to the variant without a branch
  // here would do nothing and count as success.
  int status = 0;
  // Null both for a bare command and for the other five verbs, which is why the next test also
  // asks whether there is a command at all. The pointer refers into record and is valid only while
  // record lives.
  const auto* list = record->command ? std::get_if<List>(&*record->command) : nullptr;
  if (!record->command || list) {
    // `list` takes each flag given before it or after it.
    const bool json = record->json || (list && list->json);
    // With `worktrees --no-git-status list --all`, the parent's field supplies this switch and the
    // list's field supplies all, so both reach run_list as true.
    const bool no_git_status = record->no_git_status || (list && list->no_git_status);
    const bool all = record->all || (list && list->all);
    status = worktrees_cmd::run_list(c, pid, json, no_git_status, all, io);
  } else if (auto* w = std::get_if<Whoami>(&*record->command)) {
    // The only verb here that is run without the process id.
    status = worktrees_cmd::run_whoami(c, w->json, io);
  } else if (auto* s = std::get_if<Say>(&*record->command)) {
    status = worktrees_cmd::run_say(c, pid, s->message, s->to, s->json, io);
  } else if (auto* i = std::get_if<Inbox>(&*record->command)) {
    status = worktrees_cmd::run_inbox(c, pid, i->limit, i->agent, i->json, io);
  } else if (auto* a = std::get_if<Assign>(&*record->command)) {
    status = worktrees_cmd::run_assign(c, pid, a->task, a->to, a->in_worktree, a->json, io);
  } else if (auto* n = std::get_if<Mine>(&*record->command)) {
    // The agent comes before the limit here, the reverse of run_inbox above.
    status = worktrees_cmd::run_mine(c, pid, n->agent, n->limit, n->json, io);
  }
  // Flushed after every branch, before the status becomes an exit, so buffered output does not
  // depend on how the process ends.
  std::cout.flush();
  std::cerr.flush();
  return Exit::status_if_nonzero(status);
}

}  // namespace zelk::app::cmd::worktrees
