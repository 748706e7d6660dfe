// zelk crew (hidden alias `loop`): the 22 verbs of the work-loop graph, read into the body's
// record and handed to it; `run` and `seed` go to the loop runner's module.

#include <signal.h>

#include <atomic>
#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/crew.hpp"
#include "cli/commands/reading.hpp"
#include "loop/loop_run/loop_run.hpp"
#include "worklog/crew_cmd/crew_cmd.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"
#include "zelk/term.hpp"

namespace zelk::app::cmd::crew {

namespace {

using cli::Arg;
using cli::Command;
using cli::Kind;

// Builds the crew command tree, reads the parsed verb into one alternative of a variant and
// dispatches on that alternative. A verb is described twice, once by the builders that declare its
// arguments and once by the reader that fetches them by the same string keys, so a renamed verb or
// argument must change in both places. Most verbs end in the shared handler, while the loop and
// the plan seeding are called directly with options assembled here. Errors from reading stop the
// command before any body starts.
Arg json_flag() { return Arg::flag("json"); }

// Common start of every verb below; each caller adds its own arguments, and must include the json
// flag because read_verb asks for it whatever the verb is.
Command verb(std::string name, std::string about) { return Command(std::move(name)).about(std::move(about)); }

// For verbs whose record is nothing but the json choice, which read_verb can build in one
// expression such as Ready{json}.
Command only_json(std::string name, std::string about) {
  return verb(std::move(name), std::move(about)).arg(json_flag());
}

// Shared by pause and resume, which take the same arguments and differ in wording alone. None of
// the three selectors is marked required, so a call with no id, goal or crew still gets through
// here and the body receives three empty optionals.
Command scope_verb(std::string name, std::string about, std::string id_help, std::string goal_help,
                   std::string crew_help) {
  return verb(std::move(name), std::move(about))
      .arg(Arg::positional("id").help(std::move(id_help)))
      .arg(Arg::option("goal").help(std::move(goal_help)))
      .arg(Arg::option("crew").help(std::move(crew_help)))
      .arg(json_flag());
}

// The first group of verbs, mostly those that edit or show the graph. The name passed to each
// builder is the exact string read_verb compares against.
std::vector<Command> board_verbs() {
  std::vector<Command> v;
  // Input, priority, kind and tags have defaults, so the reader can fetch them as plain text.
  // Acceptance, agent and place have none and stay optional, which lets the body tell "not given"
  // from a chosen value. The list is stored under "deps" although the user types --dep, so the
  // reader must ask for "deps".
  v.push_back(
      verb("add", "Mint a node into the dependency graph (`.zelk/a2a/`)")
          .arg(Arg::positional("title").required().help("Short title for the work item"))
          .arg(Arg::option("input").short_flag('i').default_value("").help(
              "The work spec / prompt the runner hands the agent"))
          .arg(Arg::option("priority")
                   .short_flag('p')
                   .default_value("medium")
                   .help("Priority: low | medium | high | critical"))
          .arg(Arg::option("kind").short_flag('k').default_value("task").help("Kind: plan | wave | task | subtask"))
          .arg(Arg::option("deps").long_flag("dep").list().help(
              "Depends-on ids (repeatable). The node stays blocked until each is completed"))
          .arg(Arg::option("ac").help("Acceptance criteria the verify gate proves against"))
          .arg(Arg::option("agent").help("Agent to dispatch for this node (e.g. claude | zelk | codex)"))
          .arg(Arg::option("place").help(
              "Which machine should run it: `cloud` sends it to a connected box (it is offered to the board on the "
              "next sync and your laptop leaves it alone), `local` pins it to a machine you're sitting at. Omit and "
              "any machine may take it"))
          .arg(Arg::option("tags").default_value("").help("Comma-separated tags"))
          .arg(json_flag()));
  // Direction matters: `dep B A` makes B wait for A. The same verb removes that edge when rm is
  // set, so the two ids keep their order in both cases.
  v.push_back(verb("dep", "Add or remove a dependency edge between two nodes")
                  .arg(Arg::positional("id").required().help("The dependent node (the one that waits)"))
                  .arg(Arg::positional("on").required().help("The node it depends on (must complete first)"))
                  .arg(Arg::flag("rm").help("Remove the edge instead of adding it"))
                  .arg(json_flag()));
  v.push_back(only_json("ready",
                        "Print the READY SET — nodes whose dependencies are all completed and which aren't done or in "
                        "flight. This is `bd ready`, native"));
  v.push_back(only_json("list", "List every node grouped by ready / blocked / working / done"));
  v.push_back(verb("show", "Show one node's full detail (deps, status, lease, acceptance)")
                  .arg(Arg::positional("id").required())
                  .arg(json_flag()));
  v.push_back(only_json("status", "One-line counts: ready / blocked / working / done / other"));
  v.push_back(verb("set",
                   "Set a node's status directly (submitted | working | completed | failed | canceled | rejected | "
                   "input-required | auth-required | paused)")
                  .arg(Arg::positional("id").required())
                  .arg(Arg::positional("status").required())
                  .arg(json_flag()));
  v.push_back(verb("offer",
                   "Offer a planning node (draft/planned) into the executable queue — the ONE deliberate transition "
                   "that arms work for the crew (WRK-02). Containers (kind=plan) and acceptance-less plan/wave/task "
                   "nodes are refused at the gate; already-offered nodes are a no-op")
                  .arg(Arg::positional("id").required())
                  .arg(json_flag()));
  v.push_back(scope_verb("pause",
                         "Pause work: hold nodes back from the ready set without losing them. Give a node id, or "
                         "scope a whole goal (`--goal`) or crew (`--crew`) so every submitted/working node under it "
                         "parks at once. Paused nodes resume to `submitted` — nothing is canceled",
                         "A single node id to pause (omit when using --goal/--crew)",
                         "Pause every node tagged `goal:<this>`", "Pause every node in this crew"));
  v.push_back(scope_verb("resume",
                         "Resume paused work back into the ready set. Mirrors `pause`: a node id, or a `--goal` / "
                         "`--crew` scope to un-park a whole slice at once",
                         "A single node id to resume (omit when using --goal/--crew)",
                         "Resume every paused node tagged `goal:<this>`", "Resume every paused node in this crew"));
  // The default is written as text but the argument is declared as USize, matching the unsigned
  // read in read_verb. Zero is a meaningful value here, standing for no cap, and is passed on
  // unchanged.
  v.push_back(
      verb("runs",
           "Show the run history — every `zelk loop run`, newest first, with its scope (whole graph / one "
           "goal / one crew), node count, outcome tallies and per-node commits. Reads `.zelk/crew/runs.jsonl`")
          .arg(Arg::option("limit", Kind::USize).default_value("20").help("Cap how many runs to print (0 = all)"))
          .arg(json_flag()));
  v.push_back(only_json("crews",
                        "List the crews in this project — the default \"main\" crew plus any spawned ones, each with "
                        "its live lifecycle counts. Many crews can run in parallel, each draining its own slice of the "
                        "graph"));
  // As with add's dependencies, the key and the typed flag differ: --task may be repeated and its
  // values are collected under "tasks".
  v.push_back(
      verb("spawn",
           "Stand up a second crew to run in parallel — mint a named crew and, optionally, move existing "
           "nodes into it so it has work right away")
          .arg(Arg::positional("title").required().help("Human name for the crew (slugged into a stable crew id)"))
          .arg(Arg::option("description").help("Optional one-line purpose"))
          .arg(Arg::option("tasks").long_flag("task").list().help("Node ids to move into the new crew (repeatable)"))
          .arg(json_flag()));
  return v;
}

// The second group of verbs: running, planning and moving the graph elsewhere. The split from
// board_verbs has no effect on parsing, since declare adds both groups to the same command.
std::vector<Command> run_verbs() {
  std::vector<Command> v;
  // Every option that read_verb fetches as a plain value carries a default here: agent,
  // lease_secs, max, jobs and place. Dropping one of those defaults would leave the reader asking
  // for a value the user may not have given. Verify, goal and crew have no default because their
  // absence means no verify command and no narrowing of the ready set.
  v.push_back(
      verb("run",
           "Run the autonomous loop: claim the ready set, dispatch each node to its agent through the harness, record "
           "the commit + verify, repeat until nothing is ready. This is the native `zad`/Ralph loop")
          .arg(Arg::option("agent").default_value("claude").help("Default agent for nodes that don't name their own"))
          .arg(Arg::option("lease_secs", Kind::I64)
                   .default_value("1800")
                   .help("Lease duration (seconds). A crashed runner's node is reclaimed after this elapses"))
          .arg(Arg::option("max", Kind::USize)
                   .default_value("0")
                   .help("Stop after this many nodes (0 = until the ready set drains)"))
          .arg(Arg::option("verify").help(
              "Verify command run in the repo after each node; non-zero fails the node (e.g. \"cargo check\" or \"bun "
              "run tsc\")"))
          .arg(Arg::flag("dry_run").help("Print what would be dispatched without spawning any agent"))
          .arg(Arg::flag("watch").help(
              "Keep polling for newly-ready nodes instead of exiting when the ready set drains (Ctrl-C to stop)"))
          .arg(Arg::option("jobs", Kind::USize)
                   .default_value("1")
                   .help("How many nodes to work at once. 1 (default) is the classic sequential loop; >1 runs each "
                         "ready node "
                         "in its own throwaway git worktree and merges the good ones back — independent tasks build in "
                         "parallel "
                         "without branch-switch churn"))
          .arg(
              Arg::flag("rollback")
                  .help(
                      "On a failed acceptance gate (verify command or goal proof), revert the node's commit instead of "
                      "leaving broken code on the branch. In `--jobs` mode rollback is automatic (the bad work dies "
                      "with its "
                      "worktree); this flag governs the sequential, commit-in-place path"))
          .arg(Arg::option("goal").help(
              "Drain only the nodes tagged `goal:<this>` — start one goal on its own while the rest of the board "
              "waits"))
          .arg(Arg::option("crew").help("Drain only this crew's nodes — run one crew while another is working"))
          .arg(Arg::option("place").default_value("local").help(
              "Which machine this process is. `local` (the default) runs the nodes meant for a machine you're "
              "sitting at and leaves the cloud-placed ones for a runner; `cloud` is the inverse and is what `zelk "
              "runner serve` passes. Nodes with no placement run under both"))
          .arg(json_flag()));
  v.push_back(verb("seed",
                   "Seed the graph from an existing plan file — each wave becomes a node and waves chain via "
                   "dependency edges (brownfield bootstrap)")
                  .arg(Arg::option("from").help("Path to a plan markdown/XML file (defaults to .zelk/plans/PLAN.md)"))
                  .arg(Arg::option("agent").default_value("claude").help("Default agent for the seeded nodes"))
                  .arg(json_flag()));
  v.push_back(only_json("plan-context",
                        "Read the ORDERLESS pile bucketed into focused chunks (epic → sprint → batch) so a big board "
                        "can be planned in FULL — prints JSON a planner agent reasons over, then writes back with "
                        "`loop plan-apply`. This is the same context Zelk's desktop \"plan an order\" uses; here the "
                        "agent is the planner"));
  v.push_back(verb("plan-apply",
                   "Apply a planned order from JSON ({ \"edges\": [{task,depends_on}], \"goals\": [{goal,tasks}], "
                   "\"objectives\": [{objective,goals}] }) read from --file or stdin. Wires cycle-checked dependency "
                   "edges and stamps goal:/objective: tags — the same graph the desktop builds")
                  .arg(Arg::option("file").help("Path to a plan JSON file. Reads stdin when omitted"))
                  .arg(json_flag()));
  v.push_back(verb("review",
                   "Reality-check the pile BEFORE planning: flag tasks that are already finished (a finished task "
                   "shares the name, or recent commits delivered it), duplicates of another pending task, or empty "
                   "stubs. Honest signals only — it never guesses the code is done. The planner (or a human) drops or "
                   "keeps each. `--commits N` widens the finished-work evidence window")
                  .arg(Arg::option("commits", Kind::USize)
                           .default_value("40")
                           .help("How many recent commit subjects to treat as finished-work evidence"))
                  .arg(json_flag()));
  v.push_back(only_json("attach-targets",
                        "List existing goals on the board that NEW tasks could attach to instead of starting a "
                        "disconnected island — each with the tail steps to hang the new work after. Empty when "
                        "nothing's grouped under a goal yet"));
  // Unlike the limits of runs and cloud-sync, this one has no default, so it is read as an
  // optional and an absent limit stays distinct from a typed 0.
  v.push_back(
      verb("push",
           "Mirror the local crew graph into the cloud so the console — and any teammate not on this branch — can see "
           "what the crew is doing.\n\n`crew sync` moves the graph between checkouts over git; this sends it to "
           "`a2a_tasks`, which is what the web console reads. The local graph stays the source of truth: each node "
           "keeps a `remote_id` so a second push updates the row it made rather than minting another.")
          .arg(Arg::option("crew").help("Only this crew's slice (e.g. `place-plane`). Omit for every node"))
          .arg(Arg::flag("dry_run").help("Print what would go up and send nothing"))
          .arg(Arg::option("limit", Kind::USize).help("Stop after this many nodes, oldest first"))
          .arg(json_flag()));
  // The two flags each switch off one direction, so with neither set the full pull and push is
  // asked for. Nothing at this level rejects both together; they reach the body as two independent
  // booleans.
  v.push_back(
      verb("sync",
           "Sync the task graph over git so tasks flow between machines: commit any local `.zelk/a2a/` graph "
           "changes, pull peers' updates (rebase), then push. Run it after `loop add` to send a task to a "
           "remote runner, or let the runner call it each cycle. Ephemeral leases (`*.lease.json`, "
           "gitignored) never travel — only the durable graph")
          .arg(Arg::flag("pull_only")
                   .help("Pull only — fetch peers' task-graph updates without committing or pushing local changes"))
          .arg(Arg::flag("push_only").help("Push only — commit and push local graph changes without pulling"))
          .arg(Arg::option("remote").default_value("origin").help("Remote to sync against"))
          .arg(json_flag()));
  // Here the flags select a direction instead of excluding one, and neither flag means both
  // directions. The reader passes the raw pair on, so a record with pull and push both false must
  // be understood by the body as "do both".
  v.push_back(
      verb("cloud-sync",
           "Bridge the task graph to the cloud A2A board so work initiated from anywhere (the mobile app, the web "
           "console, another agent) reaches this runner without a git client. `--pull` mints ready cloud tasks into "
           "the local graph (claiming each so no peer double-runs it); `--push` reports finished nodes back to the "
           "cloud with their commit + result. With neither flag it does both. This is the no-git delivery plane that "
           "pairs with `loop sync` (the git one)")
          .arg(Arg::flag("pull").help("Pull ready cloud tasks into the local graph (skip the push-back)"))
          .arg(Arg::flag("push").help("Push finished local nodes back to the cloud (skip the pull)"))
          .arg(Arg::option("repo").help(
              "Repo to scope cloud tasks to (github `owner/repo`). Defaults to the current git remote; pass "
              "explicitly when they differ"))
          .arg(Arg::option("agent").default_value("claude").help(
              "Agent to dispatch for pulled tasks that don't name one themselves"))
          .arg(Arg::option("limit", Kind::I64).default_value("50").help("Max tasks to pull per call"))
          .arg(json_flag()));
  return v;
}

// Maps a verb name to its record by comparing strings in turn. Arguments that are required or have
// a default go through ZELK_TAKE with a reading call, whose failure becomes this function's error;
// those that may be absent use the opt_ readers and keep an empty optional. An argument that loses
// its default or its required mark in the builders therefore has to move from the first style to
// the second.
Result<crew_cmd::LoopSubcommands> read_verb(const std::string& name, const cli::Matches& s) {
  using namespace crew_cmd;
  // Read before the name is known, which works because every verb declares this flag.
  const bool json = s.flag("json");
  if (name == "add") {
    Add a;
    ZELK_TAKE(a.title, reading::text(s, "title"));
    ZELK_TAKE(a.input, reading::text(s, "input"));
    ZELK_TAKE(a.priority, reading::text(s, "priority"));
    ZELK_TAKE(a.kind, reading::text(s, "kind"));
    // Repeats are gathered in one list: `--dep T1 --dep T2` yields two entries. Whether those ids
    // exist is not checked while reading.
    a.deps = s.texts("deps");
    a.ac = s.opt_text("ac");
    a.agent = s.opt_text("agent");
    a.place = s.opt_text("place");
    ZELK_TAKE(a.tags, reading::text(s, "tags"));
    a.json = json;
    return a;
  }
  if (name == "dep") {
    Dep d;
    ZELK_TAKE(d.id, reading::text(s, "id"));
    ZELK_TAKE(d.on, reading::text(s, "on"));
    d.rm = s.flag("rm");
    d.json = json;
    return d;
  }
  if (name == "ready") return Ready{json};
  if (name == "list") return List{json};
  if (name == "show") {
    Show v;
    ZELK_TAKE(v.id, reading::text(s, "id"));
    v.json = json;
    return v;
  }
  if (name == "status") return Status{json};
  if (name == "set") {
    Set v;
    ZELK_TAKE(v.id, reading::text(s, "id"));
    ZELK_TAKE(v.status, reading::text(s, "status"));
    v.json = json;
    return v;
  }
  if (name == "offer") {
    Offer v;
    ZELK_TAKE(v.id, reading::text(s, "id"));
    v.json = json;
    return v;
  }
  // These records are filled by position, and id, goal and crew have the same type. Swapping two
  // of them would compile and pause the wrong slice, so the order has to follow the struct in
  // crew_cmd.
  if (name == "pause") return Pause{s.opt_text("id"), s.opt_text("goal"), s.opt_text("crew"), json};
  if (name == "resume") return Resume{s.opt_text("id"), s.opt_text("goal"), s.opt_text("crew"), json};
  if (name == "runs") {
    Runs v;
    // An unsigned read to match the USize declaration; `--limit 5` gives 5, and leaving it out
    // gives the declared 20.
    ZELK_TAKE(v.limit, reading::u64(s, "limit"));
    v.json = json;
    return v;
  }
  if (name == "crews") return Crews{json};
  if (name == "spawn") {
    Spawn v;
    ZELK_TAKE(v.title, reading::text(s, "title"));
    v.description = s.opt_text("description");
    v.tasks = s.texts("tasks");
    v.json = json;
    return v;
  }
  // For example, `run --jobs 3 --goal auth` yields agent "claude", lease_secs 1800 (half an hour),
  // max 0, jobs 3, goal "auth" and place "local", with verify and crew empty. The place text is
  // stored as typed; run_loop checks it later.
  if (name == "run") {
    Run v;
    ZELK_TAKE(v.agent, reading::text(s, "agent"));
    // Signed, unlike max and jobs, in step with the I64 kind it was declared with.
    ZELK_TAKE(v.lease_secs, reading::i64(s, "lease_secs"));
    ZELK_TAKE(v.max, reading::u64(s, "max"));
    v.verify = s.opt_text("verify");
    v.dry_run = s.flag("dry_run");
    v.watch = s.flag("watch");
    ZELK_TAKE(v.jobs, reading::u64(s, "jobs"));
    v.rollback = s.flag("rollback");
    v.goal = s.opt_text("goal");
    v.crew = s.opt_text("crew");
    ZELK_TAKE(v.place, reading::text(s, "place"));
    v.json = json;
    return v;
  }
  if (name == "seed") {
    Seed v;
    v.from = s.opt_text("from");
    ZELK_TAKE(v.agent, reading::text(s, "agent"));
    v.json = json;
    return v;
  }
  if (name == "plan-context") return PlanContext{json};
  if (name == "plan-apply") return PlanApply{s.opt_text("file"), json};
  if (name == "review") {
    Review v;
    ZELK_TAKE(v.commits, reading::u64(s, "commits"));
    v.json = json;
    return v;
  }
  if (name == "attach-targets") return AttachTargets{json};
  // Also positional, with the optional limit sitting between the two booleans.
  if (name == "push") return Push{s.opt_text("crew"), s.flag("dry_run"), s.opt_u64("limit"), json};
  if (name == "sync") {
    Sync v;
    v.pull_only = s.flag("pull_only");
    v.push_only = s.flag("push_only");
    ZELK_TAKE(v.remote, reading::text(s, "remote"));
    v.json = json;
    return v;
  }
  if (name == "cloud-sync") {
    CloudSync v;
    v.pull = s.flag("pull");
    v.push = s.flag("push");
    v.repo = s.opt_text("repo");
    ZELK_TAKE(v.agent, reading::text(s, "agent"));
    // Declared as I64, so it takes the signed reader, whereas the limit of runs is unsigned.
    ZELK_TAKE(v.limit, reading::i64(s, "limit"));
    v.json = json;
    return v;
  }
  // Reached by a name with no branch above. A verb added to the builders alone would parse
  // correctly and then end here.
  return unrecognized_subcommand(name);
}

// What `zelk crew <verb>` says of a verb whose body is not built.
std::string_view missing_body(const crew_cmd::LoopSubcommands& command) {
  if (std::holds_alternative<crew_cmd::Push>(command)) return "the crew cloud mirror";
  if (std::holds_alternative<crew_cmd::Seed>(command)) return "the plan seeder";
  return "the loop runner";
}

// SIGINT and SIGTERM end the agent in flight (its whole process group) and
// the loop; the node it held is not failed but left to lapse and be reclaimed.
std::atomic<bool> g_stop{false};
// Does nothing but store to the atomic, since a signal handler may only use async-signal-safe
// operations; printing, allocating or locking here could deadlock. The flag is not set back to
// false in this code, so once raised it stays raised for the life of the process.
extern "C" void on_stop_signal(int) { g_stop.store(true); }

// Translates the parsed record into the runner's own options, installs the stop handlers and then
// blocks in the loop until it returns. The runner sees a stop request only through the pointer to
// g_stop that it is given.
Exit run_loop(Context& ctx, const crew_cmd::Run& r) {
  loop_run::RunOpts o;
  // Done first so that a bad place is reported before signal handling changes or any node is
  // claimed. The normalized value goes into the options, not the text the user typed.
  auto place = loop_run::normalize_place(r.place);
  if (!place) return Exit::error(place.error().message);
  o.place = *place;
  o.agent = r.agent;
  o.verify = r.verify;
  o.goal = r.goal;
  o.crew = r.crew;
  o.lease_secs = r.lease_secs;
  o.max = r.max;
  o.jobs = r.jobs;
  o.dry_run = r.dry_run;
  o.watch = r.watch;
  o.json = r.json;
  o.rollback = r.rollback;
  // Value-initialized, so sa_flags is 0 and SA_RESTART is off: a blocking system call interrupted
  // by the signal can return with EINTR instead of being resumed. The handlers stay installed
  // after this function returns.
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  // One answer serves both colour slots of Io, and accessible mode turns it off whatever the
  // terminal reports.
  const bool colour = !ctx.accessible && term::colour_enabled();
  const zelk::repo::Context& process = ctx.process;
  // The callback binds the process context, so the runner has to supply only the store root and a
  // node id to have that node mirrored. It holds a reference to ctx.process, which the caller
  // keeps alive for the whole blocking call below.
  const loop_run::Io io{std::cout, std::cerr, colour, colour,
                        [&process](const std::filesystem::path& root, const std::string& id) {
                          crew_cmd::mirror_one(process, root, id);
                        }};
  auto done = loop_run::run(ctx.process, crew_cmd::store_root(ctx.process), o, io, &g_stop);
  // Both streams were lent to the runner, so both are flushed before the result becomes an exit
  // value.
  std::cout.flush();
  std::cerr.flush();
  return Exit::error_or_success(done);
}

// Turns a plan file into graph nodes and then reports what was created. The seeding itself returns
// nothing but ids, so the human-readable report has to look the nodes up again.
Exit seed(Context& ctx, const crew_cmd::Seed& r) {
  const std::filesystem::path root = crew_cmd::store_root(ctx.process);
  // A path given with --from is used as it stands, so a relative one resolves against the working
  // directory. The default is built from the store root instead, and so does not depend on where
  // in the project the command is started.
  const std::filesystem::path plan =
      r.from ? std::filesystem::path(*r.from) : zelk::repo::Layout(root).dir() / "plans" / "PLAN.md";
  auto ids = loop_run::seed_from_plan(ctx.process, root, plan, r.agent);
  if (!ids) return Exit::error(ids.error().message);
  // JSON output is the bare array of ids, with no summary line around it, so that a script can
  // parse all of standard output.
  if (r.json) {
    std::cout << json::dump(Json(*ids)) << "\n";
  } else {
    const bool colour = !ctx.accessible && term::colour_enabled();
    // The escape sequence makes only the tick bold green and resets straight after it, leaving the
    // rest of the line in the terminal's normal style.
    std::cout << (colour ? "\x1b[1;32m✓\x1b[0m" : "✓") << " seeded " << ids->size() << " wave node(s) from "
              << plan.string() << "\n";
    // Opened after seeding so that it can find the new nodes. An id the graph does not return is
    // skipped without a message but still counts in the line above: three ids with one missing
    // print "seeded 3" followed by two node lines.
    const auto graph = zelk_loop::LoopGraph::at(root, ctx.process.clock);
    for (const auto& id : *ids)
      if (auto t = graph.get(id)) std::cout << "  " << t->short_id() << "  " << t->title << "\n";
  }
  std::cout.flush();
  return Exit::status(0);
}

}  // namespace

// Assembles the tree in the order the two groups list their verbs. The alias makes `zelk loop
// ready` reach the same verb as `zelk crew ready`, and the reader never sees which of the two was
// typed.
cli::Command declare() {
  Command c = Command("crew")
                  .about(
                      "Crew — hand a stack of work to your agents and they do it on their own, in dependency order. "
                      "`zelk crew ready` is the Beads-grade \"what can I work on now\"; `zelk crew add/dep` build "
                      "the DAG; `zelk crew run` is the autonomous runner. The legacy `zelk loop ...` name still "
                      "works as a hidden alias so nothing breaks")
                  .alias("loop");
  // The vector is a temporary that lives until the loop ends, so its commands can be moved out
  // instead of copied.
  for (auto& v : board_verbs()) c.sub(std::move(v));
  for (auto& v : run_verbs()) c.sub(std::move(v));
  return c.subcommand_required();
}

// Wraps the verb's variant in the Loop record that run dispatches on. The null check covers
// matches without a subcommand, even though declare already asks the parser to require one.
Result<Loop> read(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  auto verb = read_verb(m.sub_name(), *sub);
  // The error has to be wrapped again because read_verb's result holds a different value type;
  // only the error carries over.
  if (!verb) return std::unexpected(std::move(verb.error()));
  return Loop{std::move(*verb)};
}

// The order of the tests matters. Run and Seed are taken out first because their bodies live in
// loop_run, so neither depends on what is_built says of it; every remaining verb must pass
// is_built before it reaches the shared handler.
Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  // get_if gives a null pointer when the variant holds another alternative, so each test both
  // checks the verb and yields its record. The pointer refers into the local record, which
  // outlives the call.
  if (const auto* r = std::get_if<crew_cmd::Run>(&record->command)) return run_loop(ctx, *r);
  if (const auto* r = std::get_if<crew_cmd::Seed>(&record->command)) return seed(ctx, *r);
  if (!crew_cmd::is_built(record->command)) return not_built(ctx, missing_body(record->command));
  // Named separately so that the callback below can capture the process context alone.
  const repo::Context& context = ctx.process;
  // The crew verbs style by the terminal convention, CLICOLOR_FORCE included; --accessible never.
  const bool colour = !ctx.accessible && term::colour_enabled();
  // Standard input is handed over along with the output because a body may need it: plan-apply,
  // for one, is documented to read its JSON from there when no file is given. The callback plays
  // the same part as in run_loop, mirroring a single node by root and id.
  crew_cmd::Io io{std::cout, colour, &std::cin, [&context](const std::filesystem::path& root, const std::string& id) {
                    crew_cmd::mirror_one(context, root, id);
                  }};
  // Takes the whole variant, so choosing between the remaining verbs is left to crew_cmd, and a
  // new verb handled there needs no extra branch here.
  auto done = crew_cmd::handle(record->command, context, io);
  std::cout.flush();
  return Exit::error_or_success(done);
}

}  // namespace zelk::app::cmd::crew
