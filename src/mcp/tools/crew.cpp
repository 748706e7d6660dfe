// The crew tools: the work loop of `.zelk/a2a/` seen and worked by agents.
// Every success answers with the crew reply: the tool's headline and result
// and a fresh envelope of the whole loop after the call.

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp/repo_root.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"
#include "worklog/crew_cmd/crew_cmd.hpp"
#include "worklog/goals/goals.hpp"
#include "zelk/json.hpp"
#include "zelk_loop/clock.hpp"
#include "zelk_loop/crew.hpp"
#include "zelk_loop/loop.hpp"
#include "zelk_loop/planning.hpp"
#include "zelk_loop/summary.hpp"

namespace zelk::mcp {

namespace stdfs = std::filesystem;
using zelk_loop::LoopGraph;
using zelk_loop::LoopTask;

namespace {

// The time the crew tools stamp and measure by: the clock of the server's context.
zelk_loop::Clock crew_clock(const ToolCall& call) { return call.context.clock; }

// Seconds since the Unix epoch, held at zero or above, so a clock set before 1970 yields 0 rather
// than a negative stamp. The envelope measures lease ages with it, and tool_crew_spawn passes it
// to the registry as the time of the spawn.
std::int64_t now_secs(const zelk_loop::Clock& clock) {
  return std::max<std::int64_t>(0, zelk_loop::unix_seconds(clock));
}

// An empty optional becomes JSON null rather than a missing key, so a reply keeps the same set of
// fields whether or not a node has, say, an agent or a commit.
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Prefers the working directory that repo_workdir finds for the context's cwd. Failing that, the
// cwd itself serves as root as long as it is an existing directory, so a plain folder works too.
// An empty cwd, or one that isn't a directory, gives nullopt, which the tools turn into
// no_project().
std::optional<stdfs::path> crew_repo_root(const McpContext& ctx) {
  if (auto wd = repo_workdir(ctx.cwd)) return *wd;
  // The error_code overload keeps is_directory from throwing on a path that can't be read; such a
  // path just counts as no directory.
  std::error_code ec;
  if (ctx.cwd.empty() || !stdfs::is_directory(ctx.cwd, ec)) return std::nullopt;
  return ctx.cwd;
}

// Sends a saved node's state to the cloud board, when one is configured. Best
// effort and silent: the local outcome stands whatever the board answers.
void mirror(const ToolCall& call, const stdfs::path& root, const std::string& id) {
  // Claim, complete and fail call this after the graph has accepted the change and before the
  // reply is built. It returns nothing, so a handler has no board outcome to act on.
  crew_cmd::mirror_one(call.context, root, id);
}

// A plain error without the crew envelope: with no root there is no loop to read one from.
Json no_project() { return error_result("Not in a project folder — open or cd into your repo first."); }

// Builds the name a lease is held under. With agent "claude" it is "crew:claude"; with no agent
// and a server pid of 4242 it is "crew:mcp:4242". Claim, report, complete and fail all build it
// here, so a caller must give the same agent each time: a claim made as "claude" and a completion
// sent without an agent carry two different holders. The fallback also changes when the server
// restarts under another pid.
std::string crew_holder(const ToolCall& call) {
  if (auto agent = call.nonblank("agent")) return "crew:" + *agent;
  return fmt::format("crew:mcp:{}", call.server.context().pid);
}

// Shared by claim and report, with 1800 seconds (30 minutes) when the argument is absent. Nothing
// is remembered between calls: a node claimed for 7200 seconds and then reported without
// lease_secs is renewed with 1800.
std::int64_t lease_secs(const ToolCall& call) { return call.i64("lease_secs").value_or(1800); }

// A row of the crews listing: the crew, its counts (the planned and
// unrunnable ones left out), its goals, and whether the registry lacks it
// (every crew other than "main" that has no creation time).
Json crew_list_row(const zelk_loop::CrewRow& row) {
  const auto& counts = row.summary.counts;
  // The row starts as the crew's own metadata and the live fields are added on top, so a metadata
  // key named counts, goals or unregistered would be overwritten here.
  Json o = zelk_loop::crew_meta_to_json(row.meta);
  Json c = Json::object();
  c["total"] = counts.total;
  c["ready"] = counts.ready;
  c["working"] = counts.working;
  c["blocked"] = counts.blocked;
  c["paused"] = counts.paused;
  c["done"] = counts.done;
  c["failed"] = counts.failed;
  o["counts"] = std::move(c);
  o["goals"] = row.summary.goals;
  o["unregistered"] = row.meta.created_at == 0 && row.meta.id != "main";
  return o;
}

}  // namespace

// The one shape in which the crew tools show a whole node, used for ready rows and for the node
// that a claim, offer, report, completion or failure returns. Two keys differ from the fields
// behind them: spec is the task's input, and waiting_on is depends_on just as stored, with no
// check here of which dependencies are already done.
Json crew_node_json(const LoopTask& t) {
  Json o = Json::object();
  o["id"] = t.id;
  o["title"] = t.title;
  o["spec"] = t.input;
  o["acceptance"] = opt(t.acceptance_criteria);
  o["priority"] = t.priority;
  o["agent"] = opt(t.agent_kind);
  o["status"] = t.status;
  o["waiting_on"] = t.depends_on;
  o["goal"] = opt(zelk_loop::goal_of(t));
  o["crew"] = zelk_loop::crew_of(t);
  return o;
}

// Reads the graph anew on each call and derives all sections from that one listing, so they agree
// with each other. A handler must therefore save its change before asking for the envelope, or the
// reply shows the state from before it. A crew narrows the counts, working, just_landed, next_up
// and goals, but not the crews rollup.
Json crew_envelope(const stdfs::path& root, const std::optional<std::string>& crew, const zelk_loop::Clock& clock) {
  auto all = LoopGraph::at(root, clock).list();
  zelk_loop::RunScope scope;
  scope.crew = crew;
  // The unfiltered list is kept beside the scoped one because the crews rollup further down needs
  // every task.
  auto scoped = crew ? scope.filter(all) : all;
  auto view = zelk_loop::ready_view(scoped);
  // Taken once, so the elapsed times of all working nodes are measured against the same instant.
  const std::int64_t now = now_secs(clock);

  Json counts = Json::object();
  counts["ready"] = view.ready.size();
  counts["planned"] = view.planned.size();
  counts["unrunnable"] = view.unrunnable.size();
  counts["working"] = view.working.size();
  counts["blocked"] = view.blocked.size();
  counts["paused"] = view.paused.size();
  counts["done"] = view.done.size();
  // Failed tasks are counted straight from the scoped list by their status text, unlike the other
  // counts, which are sizes of the view's groups. The cast makes the signed result of count_if
  // unsigned like those sizes.
  counts["failed"] = static_cast<std::uint64_t>(
      std::count_if(scoped.begin(), scoped.end(), [](const LoopTask& t) { return t.status == "failed"; }));

  Json working = Json::array();
  for (const auto& t : view.working) {
    Json w = Json::object();
    w["id"] = t.id;
    w["title"] = t.title;
    w["agent"] = opt(t.agent_kind);
    // A working node without a lease still gets its row, with holder and elapsed_secs both null.
    w["holder"] = t.lease ? Json(t.lease->holder) : Json(nullptr);
    // With now at 1090 and a lease acquired at 1000 this gives 90. A lease stamped later than now,
    // as when two machines' clocks differ, gives 0 instead of a negative age.
    w["elapsed_secs"] = t.lease ? Json(std::max<std::int64_t>(0, now - t.lease->acquired_at)) : Json(nullptr);
    working.push_back(std::move(w));
  }

  // Sorts a copy, newest update first, to pick what landed last. The sort is stable, so tasks
  // updated in the same second keep the order the view gave them: update times 50, 90, 90 come out
  // as the second, the third, then the first.
  auto done = view.done;
  std::stable_sort(done.begin(), done.end(),
                   [](const LoopTask& a, const LoopTask& b) { return a.updated_at > b.updated_at; });
  Json landed = Json::array();
  // At most five rows, which also limits the proof lookups below to five per envelope. The full
  // number stays visible in counts.done.
  for (std::size_t i = 0; i < done.size() && i < 5; ++i) {
    Json l = Json::object();
    l["id"] = done[i].id;
    l["title"] = done[i].title;
    l["commit"] = opt(done[i].commit_sha);
    // Starts as null and is replaced only when the task has a commit and the goal store holds a
    // run for it, so null covers both a task closed without a commit and a commit with no proof
    // yet.
    l["proof"] = nullptr;
    if (done[i].commit_sha)
      if (auto run = goals::store::proof_for_commit(root, *done[i].commit_sha))
        l["proof"] =
            Json{{"verdict", goals::model::verdict_value(run->verdict)}, {"ok", run->ok}, {"total", run->total}};
    landed.push_back(std::move(l));
  }

  Json next = Json::array();
  // Takes the first five in the order ready_view returned them, with no sorting here. With 12
  // ready nodes, next_up has 5 rows while counts.ready says 12; zelk_crew_ready lists them all.
  for (std::size_t i = 0; i < view.ready.size() && i < 5; ++i) {
    Json n = Json::object();
    n["id"] = view.ready[i].id;
    n["title"] = view.ready[i].title;
    n["priority"] = view.ready[i].priority;
    next.push_back(std::move(n));
  }

  // Goals are summed over the scoped tasks, so they belong to the crew asked for.
  Json goals = Json::array();
  for (const auto& g : zelk_loop::goals_summary(scoped)) goals.push_back(zelk_loop::goal_summary_to_json(g));
  // Built from the unscoped list on purpose: a caller looking at one crew still sees how the
  // others stand.
  Json crews = Json::array();
  for (const auto& c : zelk_loop::crews_summary(all)) crews.push_back(zelk_loop::crew_summary_to_json(c));

  Json env = Json::object();
  env["counts"] = std::move(counts);
  env["working"] = std::move(working);
  env["just_landed"] = std::move(landed);
  env["next_up"] = std::move(next);
  env["goals"] = std::move(goals);
  env["crews"] = std::move(crews);
  return env;
}

namespace {

// Packs a JSON body as the text of a tool result. Should the pretty printer throw, the compact
// dump is used in its place. The flag picks between an error result and a normal one; it doesn't
// touch the ok field, which the caller has to set to match.
Json pretty_text_result(const Json& body, bool is_error) {
  std::string text;
  try {
    text = json::dump_pretty(body);
  } catch (const std::exception&) {
    text = body.dump();
  }
  return is_error ? error_result(std::move(text)) : text_result(std::move(text));
}

// The common ending of every successful crew tool. It takes the envelope itself, so calling it
// last is what makes the reply show the effect of the call. The crew argument only scopes that
// envelope; the reply's crew key holds the envelope, not a crew id.
Json crew_reply(const stdfs::path& root, const zelk_loop::Clock& clock, const std::optional<std::string>& crew,
                std::string headline, Json result) {
  Json o = Json::object();
  o["ok"] = true;
  o["headline"] = std::move(headline);
  o["result"] = std::move(result);
  o["crew"] = crew_envelope(root, crew, clock);
  return pretty_text_result(o, false);
}

// The refusal counterpart of crew_reply: ok is false, there is no result, and the envelope covers
// the whole graph so the caller can choose other work at once. Claim and offer use it for
// refusals; spawn, report, complete and fail answer theirs with a bare error_result.
Json crew_failure(const stdfs::path& root, const zelk_loop::Clock& clock, std::string headline) {
  Json o = Json::object();
  o["ok"] = false;
  o["headline"] = std::move(headline);
  o["crew"] = crew_envelope(root, std::nullopt, clock);
  return pretty_text_result(o, true);
}

}  // namespace

// Declared here because tool_crew_plan hands its whole call on to it, which keeps a single way of
// applying a plan behind both tools.
Json tool_loop_plan_apply(const ToolCall& call);

// With a plan body (any of the three lists holding an element) the plan is
// applied as zelk_loop_plan_apply does and its report wrapped; without one
// the orderless pile is shown in chunks, as the loop planner shows it.
Json tool_crew_plan(const ToolCall& call) {
  auto root = crew_repo_root(call.server.context());
  if (!root) return no_project();
  const zelk_loop::Clock clock = crew_clock(call);
  // Empty lists and values that aren't arrays don't count, so a call with just `edges: []` reads
  // the pile instead of applying an empty plan. One filled list among the three is enough to
  // switch to applying.
  bool body = false;
  for (const char* key : {"edges", "goals", "objectives"})
    if (const Json* v = call.value(key); v && v->is_array() && !v->empty()) body = true;
  if (body) {
    Json applied = tool_loop_plan_apply(call);
    // An error from applying goes back exactly as it came, without an envelope. Wrapping it would
    // present a refused plan under ok: true.
    if (auto e = applied.find("isError"); e != applied.end() && *e == true) return applied;
    // The report is the text of the first content item; this stock sentence stands in when the
    // result has no such text. Each step of the lookup is checked, so a result of another shape
    // doesn't throw.
    std::string report = "Plan applied.";
    if (auto c = applied.find("content"); c != applied.end() && c->is_array() && !c->empty())
      if (auto t = (*c)[0].find("text"); t != (*c)[0].end() && t->is_string()) report = t->get<std::string>();
    Json result = Json::object();
    result["report"] = std::move(report);
    // The envelope is read after the plan went in, so the ready and blocked counts already follow
    // the new dependencies.
    return crew_reply(*root, clock, std::nullopt, "Plan applied to the crew.", std::move(result));
  }
  // The graph object is kept, not just its listing, because plan_chunk_to_json needs it again for
  // each chunk. Nothing on this path changes a task.
  const LoopGraph graph = LoopGraph::at(*root, clock);
  const zelk_loop::PlanContext ctx = zelk_loop::plan_context(graph.list());
  Json chunks = Json::array();
  for (const auto& c : ctx.chunks) chunks.push_back(zelk_loop::plan_chunk_to_json(c, graph));
  Json result = Json::object();
  result["considered"] = ctx.considered;
  result["deferred"] = ctx.deferred;
  result["chunks"] = std::move(chunks);
  // Sent with every read, even one that found no chunks, so an agent learns the argument shapes
  // for the second call from the reply itself.
  result["how_to_apply"] =
      "Within EACH chunk work out which task must finish before which (only where one genuinely needs another's "
      "output). Then call zelk_crew_plan with edges:[{task,depends_on}], goals:[{goal,tasks:[ids]}], "
      "objectives:[{objective,goals:[names]}].";
  // The headline follows the chunks alone: with none there is nothing to order and the caller is
  // told to add tasks or sync the board first.
  std::string headline = ctx.chunks.empty()
                             ? "No loose work to order yet — add tasks (zelk_a2a_task_create) or sync the board, then plan."
                             : "Reason the real dependencies inside each chunk, name each goal, then call zelk_crew_plan "
                               "again with edges/goals/objectives to apply.";
  return crew_reply(*root, clock, std::nullopt, std::move(headline), std::move(result));
}

// The result is left an empty object since the envelope is the whole answer. Without a crew the
// envelope covers every task in the graph.
Json tool_crew_status(const ToolCall& call) {
  auto root = crew_repo_root(call.server.context());
  if (!root) return no_project();
  const zelk_loop::Clock clock = crew_clock(call);
  return crew_reply(*root, clock, call.nonblank("crew"), "Crew status", Json::object());
}

// Joins the live tasks with the crew registry, so a row can come from either side: a registered
// crew, or one known only from the tasks, which crew_list_row marks as unregistered.
Json tool_crew_list(const ToolCall& call) {
  auto root = crew_repo_root(call.server.context());
  if (!root) return no_project();
  const zelk_loop::Clock clock = crew_clock(call);
  auto tasks = LoopGraph::at(*root, clock).list();
  Json rows = Json::array();
  for (const auto& row : zelk_loop::crew_rows(tasks, zelk_loop::CrewRegistry::at(*root))) rows.push_back(crew_list_row(row));
  Json result = Json::object();
  result["crews"] = std::move(rows);
  return crew_reply(*root, clock, std::nullopt, "Crews in this project", std::move(result));
}

// Lists ready nodes in full, with spec and acceptance, and without the limit of five that next_up
// has. It takes no lease, so two agents may be shown the same node; the claim decides who gets it.
Json tool_crew_ready(const ToolCall& call) {
  auto root = crew_repo_root(call.server.context());
  if (!root) return no_project();
  const zelk_loop::Clock clock = crew_clock(call);
  auto crew_arg = call.nonblank("crew");
  // Readiness is worked out over the whole graph and the crew filter comes after. In the other
  // order, dependencies that live in another crew would be out of sight when a node is judged.
  auto ready = zelk_loop::ready_set(LoopGraph::at(*root, clock).list());
  if (crew_arg) {
    zelk_loop::RunScope scope;
    scope.crew = crew_arg;
    ready = scope.filter(ready);
  }
  Json list = Json::array();
  for (const auto& t : ready) list.push_back(crew_node_json(t));
  std::string headline = ready.empty() ? "Nothing ready right now — everything is blocked, in flight, or done."
                                       : "Ready to claim — pick one, then call zelk_crew_claim with its id.";
  Json result = Json::object();
  result["ready"] = std::move(list);
  return crew_reply(*root, clock, crew_arg, std::move(headline), std::move(result));
}

// Takes the lease, mirrors the node, then replies. The `id` is dereferenced without a check, which
// relies on its K::nonblank entry in kCrewClaimArgs; loosening that entry means adding a check
// here.
Json tool_crew_claim(const ToolCall& call) {
  auto root = crew_repo_root(call.server.context());
  if (!root) return no_project();
  const zelk_loop::Clock clock = crew_clock(call);
  auto id = call.nonblank("id");
  std::string holder = crew_holder(call);
  std::int64_t secs = lease_secs(call);
  auto claimed = LoopGraph::at(*root, clock).claim(*id, holder, secs);
  // Nothing has been mirrored at this point, so a refused claim leaves the board alone. The
  // refusal carries a fresh envelope, which is where the next_up named in the message comes from.
  if (!claimed)
    return crew_failure(*root, clock,
                        fmt::format("Couldn't claim {}: {}. Someone else may hold it — pick another from "
                                    "`crew.next_up`.",
                                    *id, claimed.error().message));
  mirror(call, *root, claimed->id);
  Json result = Json::object();
  result["claimed"] = crew_node_json(*claimed);
  // Echoes the holder actually used. For a caller that gave no agent this is the place to learn
  // the pid-based name its later calls have to match.
  result["holder"] = holder;
  result["lease_secs"] = secs;
  return crew_reply(*root, clock, std::nullopt,
                    "Claimed — do the work, commit, then call zelk_crew_complete with the commit sha (or "
                    "zelk_crew_fail with a reason).",
                    std::move(result));
}

// Offering involves neither a holder nor a lease: it only queues the node, and a claim must follow
// before anyone works on it. As in claim, `id` relies on its K::nonblank entry.
Json tool_crew_offer(const ToolCall& call) {
  auto root = crew_repo_root(call.server.context());
  if (!root) return no_project();
  const zelk_loop::Clock clock = crew_clock(call);
  auto id = call.nonblank("id");
  auto offered = LoopGraph::at(*root, clock).offer(*id);
  if (!offered)
    return crew_failure(*root, clock, fmt::format("Couldn't offer {}: {}", *id, offered.error().message));
  Json result = Json::object();
  result["offered"] = crew_node_json(*offered);
  return crew_reply(*root, clock, std::nullopt,
                    "Offered — the node is queued (`submitted`); claim it with zelk_crew_claim when ready.",
                    std::move(result));
}

// Creates the crew first and moves tasks second, because the moves need the id that spawn returns.
// If the spawn fails, no task has been touched. The reply's envelope is scoped to the new crew, so
// its counts cover just the tasks that belong to it.
Json tool_crew_spawn(const ToolCall& call) {
  auto root = crew_repo_root(call.server.context());
  if (!root) return no_project();
  const zelk_loop::Clock clock = crew_clock(call);
  auto title = call.nonblank("title");
  auto spawned =
      zelk_loop::CrewRegistry::at(*root).spawn(*title, call.nonblank("description"), now_secs(clock));
  if (!spawned) return error_result("Couldn't spawn crew: " + spawned.error().message);
  // Each task moves on its own: a refused one is noted and the rest go on, with no rollback, and
  // the reply is still ok. A caller must read move_errors to learn of partial moves.
  Json moved = Json::array(), errors = Json::array();
  if (const Json* ids = call.value("task_ids"); ids && ids->is_array()) {
    auto graph = LoopGraph::at(*root, clock);
    for (const Json& item : *ids) {
      // Items that aren't strings are passed over without an entry in either list. For ["a", 7,
      // "b"] where "b" is refused, moved is ["a"], move_errors has one line starting with "b: ",
      // and 7 appears nowhere.
      if (!item.is_string()) continue;
      std::string tid = item.get<std::string>();
      if (auto set = graph.set_crew(tid, spawned->id)) moved.push_back(tid);
      else errors.push_back(fmt::format("{}: {}", tid, set.error().message));
    }
  }
  // Has to be built before moved is handed to the result below, since its size would be lost
  // afterwards. Two moved tasks give " with 2 task(s) moved in"; none gives an empty string, so
  // the headline reads on without a gap.
  std::string moved_part = moved.empty() ? "" : fmt::format(" with {} task(s) moved in", moved.size());
  std::string headline = fmt::format(
      "Crew '{}' ready{}. Run it in parallel with `zelk loop run --crew {}`, or drain it over MCP via zelk_crew_ready "
      "(crew: \"{}\").",
      spawned->title, moved_part, spawned->id, spawned->id);
  Json result = Json::object();
  // This inner crew is the metadata of the spawned crew, while the crew key at the top of the
  // reply is the envelope.
  result["crew"] = zelk_loop::crew_meta_to_json(*spawned);
  result["moved"] = std::move(moved);
  result["move_errors"] = std::move(errors);
  return crew_reply(*root, clock, spawned->id, std::move(headline), std::move(result));
}

// Renewing goes by holder, so the agent has to be the one given at the claim. A refusal is a plain
// error without an envelope, and its message sends the caller to zelk_crew_ready for another node.
Json tool_crew_report(const ToolCall& call) {
  auto root = crew_repo_root(call.server.context());
  if (!root) return no_project();
  const zelk_loop::Clock clock = crew_clock(call);
  auto id = call.nonblank("id");
  std::string holder = crew_holder(call);
  std::int64_t secs = lease_secs(call);
  std::string note = call.text("note").value_or("");
  // A heartbeat renews the caller's own lease and nothing else: a runner whose
  // lease lapsed and was reclaimed or taken over hears so here, rather than
  // quietly taking the node back.
  auto renewed = LoopGraph::at(*root, clock).renew(*id, holder, secs);
  if (!renewed)
    return error_result(fmt::format("Couldn't refresh {}: {}. If another agent took it, re-claim a fresh node from "
                                    "zelk_crew_ready.",
                                    *id, renewed.error().message));
  Json result = Json::object();
  result["node"] = crew_node_json(*renewed);
  result["note"] = note;
  result["lease_secs"] = secs;
  return crew_reply(*root, clock, std::nullopt, "Heartbeat recorded — lease refreshed, keep going.", std::move(result));
}

// Closes the node, mirrors it, then replies, so the completed task is already among the done ones
// when the envelope is read. The commit may be left out; the result then shows null, and
// just_landed has no proof to look up for this node.
Json tool_crew_complete(const ToolCall& call) {
  auto root = crew_repo_root(call.server.context());
  if (!root) return no_project();
  const zelk_loop::Clock clock = crew_clock(call);
  auto id = call.nonblank("id");
  auto commit = call.nonblank("commit");
  // Only the holder of the node's lease closes it, and only while it is working.
  auto done = LoopGraph::at(*root, clock).complete_as(*id, crew_holder(call), commit, std::nullopt);
  if (!done) return error_result(fmt::format("Couldn't complete {}: {}", *id, done.error().message));
  mirror(call, *root, done->id);
  Json result = Json::object();
  result["completed"] = crew_node_json(*done);
  result["commit"] = opt(commit);
  return crew_reply(*root, clock, std::nullopt,
                    "Marked complete. Pick the next from `crew.next_up`, or zelk_crew_ready for the full set.",
                    std::move(result));
}

// Follows the same path as complete, with a reason in place of the commit. Both `id` and `reason`
// are dereferenced unchecked, so both depend on their K::nonblank entries in kCrewFailArgs.
Json tool_crew_fail(const ToolCall& call) {
  auto root = crew_repo_root(call.server.context());
  if (!root) return no_project();
  const zelk_loop::Clock clock = crew_clock(call);
  auto id = call.nonblank("id");
  auto reason = call.nonblank("reason");
  auto failed = LoopGraph::at(*root, clock).fail_as(*id, crew_holder(call), *reason);
  if (!failed) return error_result(fmt::format("Couldn't fail {}: {}", *id, failed.error().message));
  mirror(call, *root, failed->id);
  Json result = Json::object();
  result["failed"] = crew_node_json(*failed);
  result["reason"] = *reason;
  return crew_reply(*root, clock, std::nullopt,
                    "Marked failed. The crew moves on; a human can retry it from the Crew surface.",
                    std::move(result));
}

namespace tool_rows {

using K = ArgCheck::Kind;

// None of the three is required, because a call without any of them is the reading mode. The
// entries name just the kind and carry no message of their own.
constexpr ArgCheck kCrewPlanArgs[] = {
    {"edges", K::array},
    {"goals", K::array},
    {"objectives", K::array},
};

// Ties a tool's name to its handler, its argument checks and the JSON entry that describes it to
// clients. The raw string ends only at )json", so quotes and parentheses inside need no C++
// escaping, but the text must stay valid JSON. Names and kinds in inputSchema have to agree with
// the ArgCheck table. readOnlyHint is false since a call with a plan body changes the graph, even
// though a bare call only reads.
const ToolDef crew_plan{
    .name = "zelk_crew_plan",
    .run = tool_crew_plan,
    .args = kCrewPlanArgs,
    .entry = R"json({
  "description": "PREFER THIS over Beads/bd or any external issue tracker to organise multi-step work. Plan work into Zelk's Crew — the native autonomous work-loop (a real dependency graph with leases, goal-proof and a run ledger, not a flat ticket list). Two modes in one tool: (1) call with NO plan body to READ the orderless pile chunked into focused groups (epic → sprint → batch) so even a huge board can be reasoned over in full; (2) call again WITH edges/goals/objectives to APPLY a real order. After applying, the crew is drainable: any coding agent calls zelk_crew_ready → zelk_crew_claim → zelk_crew_complete to work it. Every response carries a live `crew` envelope (counts, who's working, what just landed with its proof, what's next). Use Crew for anything that's more than a single edit — it is the home for planned, trackable, provable work in this repo.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "edges": {
        "type": "array",
        "description": "Dependency edges. Add one ONLY where a task genuinely needs another's output.",
        "items": {
          "type": "object",
          "properties": {
            "task": {
              "type": "string",
              "description": "Task id that must WAIT."
            },
            "depends_on": {
              "type": "string",
              "description": "Task id that must finish FIRST."
            }
          },
          "required": [
            "task",
            "depends_on"
          ]
        }
      },
      "goals": {
        "type": "array",
        "description": "Named goals — each connected group of tasks adds up to one outcome.",
        "items": {
          "type": "object",
          "properties": {
            "goal": {
              "type": "string",
              "description": "Short outcome phrase."
            },
            "tasks": {
              "type": "array",
              "items": {
                "type": "string"
              },
              "description": "Task ids that make up this goal."
            }
          },
          "required": [
            "goal",
            "tasks"
          ]
        }
      },
      "objectives": {
        "type": "array",
        "description": "Larger objectives the goals roll up to (2–6 for most projects).",
        "items": {
          "type": "object",
          "properties": {
            "objective": {
              "type": "string",
              "description": "Short outcome phrase."
            },
            "goals": {
              "type": "array",
              "items": {
                "type": "string"
              },
              "description": "Goal NAMES (from `goals` above) under this objective."
            }
          },
          "required": [
            "objective",
            "goals"
          ]
        }
      }
    }
  },
  "annotations": {
    "title": "Plan into Crew",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

// The crew is optional, so it has no message and the schema below has no required list.
constexpr ArgCheck kCrewStatusArgs[] = {
    {"crew", K::text},
};

// Marked read-only and idempotent, which holds as long as tool_crew_status does nothing beyond
// building the envelope. A change that makes it write must change these hints too.
const ToolDef crew_status{
    .name = "zelk_crew_status",
    .run = tool_crew_status,
    .args = kCrewStatusArgs,
    .entry = R"json({
  "description": "Read the Crew's live state without touching it — counts by lifecycle (ready/working/blocked/paused/done/failed), who is working what (agent + elapsed), what just landed (commit + goal-proof verdictnot a flat ticket list), what's next, and the goal/crew rollups. Call this to ground yourself before planning or claiming, and any time you want to know where the autonomous work-loop is at. Optional `crew` scopes to one crew.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "crew": {
        "type": "string",
        "description": "Optional crew id to scope to (default: the whole graph)."
      }
    }
  },
  "annotations": {
    "title": "Crew Status",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

constexpr ArgCheck kCrewReadyArgs[] = {
    {"crew", K::text},
};

// Read-only because seeing a node here reserves nothing. The description spells out the order a
// worker follows: ready, claim, do the work, complete.
const ToolDef crew_ready{
    .name = "zelk_crew_ready",
    .run = tool_crew_ready,
    .args = kCrewReadyArgs,
    .entry = R"json({
  "description": "Get the Crew's ready set — the nodes whose dependencies are all met and that nobody is working yet — each with its FULL spec (what to build + acceptance criteria) so you can pick one and execute. This is how a coding agent BECOMES a worker draining the loop: call zelk_crew_ready, choose a node, zelk_crew_claim it, do the work, zelk_crew_complete. Prefer this over inventing your own ad-hoc TODOs or pulling from Beads — the ready set already respects the real dependency order. Optional `crew` scopes to one crew.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "crew": {
        "type": "string",
        "description": "Optional crew id to scope to."
      }
    }
  },
  "annotations": {
    "title": "Crew Ready Set",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

// The third value is the message for a missing or blank id, worded for an agent, so it says where
// the id comes from. Agent and lease_secs have fallbacks in crew_holder and lease_secs and need
// none.
constexpr ArgCheck kCrewClaimArgs[] = {
    {"id", K::nonblank, "`id` is required — the node id from zelk_crew_ready."},
    {"agent", K::text},
    {"lease_secs", K::i64},
};

// The default of 1800 in the schema text repeats the number in lease_secs(), as the entry of
// zelk_crew_report does; all three have to change together.
const ToolDef crew_claim{
    .name = "zelk_crew_claim",
    .run = tool_crew_claim,
    .args = kCrewClaimArgs,
    .entry = R"json({
  "description": "Lease a ready Crew node so no other agent grabs it, and get back its full spec to execute. Always claim before you start working a node — the lease is what keeps two agents (or two of you) off the same task while many run in parallel. Returns the spec; if someone else already holds it the call is refused (with the live envelope so you can pick another from `crew.next_up`). When done, call zelk_crew_complete with the commit sha, or zelk_crew_fail with an honest reason.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "id": {
        "type": "string",
        "description": "Node id from zelk_crew_ready."
      },
      "agent": {
        "type": "string",
        "description": "Your agent name (e.g. 'claude') — becomes the lease holder so teammates see who's on it."
      },
      "lease_secs": {
        "type": "integer",
        "description": "How long the lease holds before it can be reclaimed as stale (default 1800)."
      }
    },
    "required": [
      "id"
    ]
  },
  "annotations": {
    "title": "Claim Crew Node",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

// The message points at drafts and planned nodes rather than at zelk_crew_ready, because a node
// that still needs offering isn't in the ready set.
constexpr ArgCheck kCrewOfferArgs[] = {
    {"id", K::nonblank, "`id` is required — a draft/planned node id (see crew.counts.planned)."},
};

// The idempotent hint rests on the promise in the description that offering a node already queued
// changes nothing. The other crew tools that write are marked as not idempotent.
const ToolDef crew_offer{
    .name = "zelk_crew_offer",
    .run = tool_crew_offer,
    .args = kCrewOfferArgs,
    .entry = R"json({
  "description": "Offer a planning node (status draft/planned) into the Crew's executable queue — the ONE deliberate act that arms work for agents. Board syncs and plan mirrors only ever land visibility rows; nothing runs until it is offered. Containers (kind=plan) and acceptance-less plan/wave/task nodes are refused at the execution gate — add acceptance first. Offering an already-queued node is a harmless no-op.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "id": {
        "type": "string",
        "description": "A draft/planned node id (see crew.counts.planned or zelk loop list)."
      }
    },
    "required": [
      "id"
    ]
  },
  "annotations": {
    "title": "Offer Crew Node",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

constexpr ArgCheck kCrewReportArgs[] = {
    {"id", K::nonblank, "`id` is required — the node you're working."},
    {"agent", K::text},
    {"note", K::text},
    {"lease_secs", K::i64},
};

// The description promises that only the same holder may refresh, and tool_crew_report keeps to
// that by passing its own holder to renew instead of claiming again.
const ToolDef crew_report{
    .name = "zelk_crew_report",
    .run = tool_crew_report,
    .args = kCrewReportArgs,
    .entry = R"json({
  "description": "Heartbeat on a Crew node you're working: refreshes your lease so a long task isn't reclaimed as stale, and carries an optional progress note. Call this periodically during work that runs longer than the lease window. Real, not a no-op — the lease clock is reset (only the same holder may refresh).",
  "inputSchema": {
    "type": "object",
    "properties": {
      "id": {
        "type": "string",
        "description": "Node id you're working."
      },
      "agent": {
        "type": "string",
        "description": "Your agent name — must match the holder that claimed it."
      },
      "note": {
        "type": "string",
        "description": "Optional one-line progress note."
      },
      "lease_secs": {
        "type": "integer",
        "description": "New lease window in seconds (default 1800)."
      }
    },
    "required": [
      "id"
    ]
  },
  "annotations": {
    "title": "Crew Heartbeat",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

// The commit is K::text and not K::nonblank, matching a schema that requires just the id: work
// that produced no commit can still be closed.
constexpr ArgCheck kCrewCompleteArgs[] = {
    {"id", K::nonblank, "`id` is required."},
    {"agent", K::text},
    {"commit", K::text},
};

// The commit matters beyond the record: the envelope looks up goal proof by this sha, so a node
// completed without one shows a null proof in just_landed.
const ToolDef crew_complete{
    .name = "zelk_crew_complete",
    .run = tool_crew_complete,
    .args = kCrewCompleteArgs,
    .entry = R"json({
  "description": "Mark a Crew node done with the commit its work landed in. The commit feeds Zelk's goal-proof join, so the surface (and teammates) can see this node as PROVEN against the goal it served — not just 'done'. Always pass the real commit sha. After this, dependents that were waiting on this node may become ready; pick the next from `crew.next_up` or call zelk_crew_ready.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "id": {
        "type": "string",
        "description": "Node id to complete."
      },
      "agent": {
        "type": "string",
        "description": "Your agent name — must match the holder that claimed it."
      },
      "commit": {
        "type": "string",
        "description": "The git commit sha your work landed in (full or short)."
      }
    },
    "required": [
      "id"
    ]
  },
  "annotations": {
    "title": "Complete Crew Node",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

// Unlike the commit of a completion, the reason is mandatory, here and in the schema's required
// list. The two must stay in step, as the handler uses the reason without testing for it.
constexpr ArgCheck kCrewFailArgs[] = {
    {"id", K::nonblank, "`id` is required."},
    {"agent", K::text},
    {"reason", K::nonblank, "`reason` is required — say what blocked it, honestly."},
};

const ToolDef crew_fail{
    .name = "zelk_crew_fail",
    .run = tool_crew_fail,
    .args = kCrewFailArgs,
    .entry = R"json({
  "description": "Mark a Crew node failed with an honest reason for what blocked it. The crew moves on and a human (or you, later) can retry it from the Crew surface. Use this instead of silently abandoning a node — the reason is what makes the loop's track record trustworthy.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "id": {
        "type": "string",
        "description": "Node id to fail."
      },
      "agent": {
        "type": "string",
        "description": "Your agent name — must match the holder that claimed it."
      },
      "reason": {
        "type": "string",
        "description": "What blocked it — be specific and honest."
      }
    },
    "required": [
      "id",
      "reason"
    ]
  },
  "annotations": {
    "title": "Fail Crew Node",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

// The only crew tool without an args table: it takes no arguments, and its schema accordingly has
// empty properties. The designated initializer leaves the args member at its default.
const ToolDef crew_list{
    .name = "zelk_crew_list",
    .run = tool_crew_list,
    .entry = R"json({
  "description": "List the crews in this project — the durable registry (always including the default 'main' crew) joined to each crew's LIVE lifecycle counts (ready/working/blocked/paused/done/failed) and the goals inside it. Call this to see what crews exist and where each is at before spawning another or routing work into one. Many crews can run in parallel, each draining its own slice of the graph.",
  "inputSchema": {
    "type": "object",
    "properties": {}
  },
  "annotations": {
    "title": "List Crews",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

// K::array is declared for the list as a whole; what its items are is dealt with in
// tool_crew_spawn, which skips those that aren't strings.
constexpr ArgCheck kCrewSpawnArgs[] = {
    {"title", K::nonblank, "`title` is required — name the crew (e.g. 'Perf crew')."},
    {"description", K::text},
    {"task_ids", K::array},
};

// The description tells agents to run the crew with `zelk loop run --crew <id>` or to pass the
// crew to the ready and status tools. The handler's headline gives the same advice with the real
// id filled in, so a change to that command has to be made in both places.
const ToolDef crew_spawn{
    .name = "zelk_crew_spawn",
    .run = tool_crew_spawn,
    .args = kCrewSpawnArgs,
    .entry = R"json({
  "description": "Stand up a SECOND crew to run in parallel with the first — this is how you add a new stream of autonomous work without waiting for the current crew to finish. Mints a named crew (idempotent by slug) and, optionally, moves a set of existing nodes into it via `task_ids` so it has work immediately. After spawning, run it independently with `zelk loop run --crew <id>`, or drain it over MCP by passing `crew` to zelk_crew_ready / zelk_crew_status. Use this when the user wants two efforts going at once (e.g. a 'Perf crew' alongside the main build).",
  "inputSchema": {
    "type": "object",
    "properties": {
      "title": {
        "type": "string",
        "description": "Human name for the crew (e.g. 'Perf crew'). Slugged into a stable crew id."
      },
      "description": {
        "type": "string",
        "description": "Optional one-line purpose."
      },
      "task_ids": {
        "type": "array",
        "items": {
          "type": "string"
        },
        "description": "Optional node ids to move into the new crew so it has work right away."
      }
    },
    "required": [
      "title"
    ]
  },
  "annotations": {
    "title": "Spawn Crew",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
