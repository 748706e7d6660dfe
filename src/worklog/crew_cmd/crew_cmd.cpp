// The frame of `zelk crew` and its verbs over the graph itself: the views,
// the edits, crews and runs, and the planning verbs. Every verb reads the
// graph afresh, makes its change through the loop library (which writes under
// the graph's lock) and prints only once the change is made.

#include "worklog/crew_cmd/crew_cmd.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "worklog/crew_cmd/crew_style.hpp"
#include "worklog/crew_cmd/crew_verbs.hpp"
#include "identity/repo_slug/repo_slug.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"
#include "zelk_loop/crew.hpp"
#include "zelk_loop/loop.hpp"
#include "zelk_loop/planning.hpp"
#include "zelk_loop/run_log.hpp"

namespace zelk::crew_cmd {

namespace stdfs = std::filesystem;
using zelk_loop::LoopGraph;
using zelk_loop::LoopTask;
namespace st = style;

namespace {

// The largest plan document plan-apply reads from a file or its input.
constexpr std::size_t kPlanLimit = std::size_t{16} << 20;

// Gathers the call operators of several lambdas into one object, so that std::visit picks the
// lambda whose parameter type matches the alternative held. The using line brings every base's
// operator into one overload set; without it, calls would be ambiguous between the bases.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets handle write Overloaded{...} with the lambdas alone: the closure types have no names to
// spell out, so they are deduced from the arguments.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// What every verb works with.
struct Frame {
  // Both references are borrowed from handle's caller. A Frame lives on handle's stack for one
  // verb and must not be kept beyond that call.
  const repo::Context& context;
  const Io& io;
  stdfs::path root;
  // Verbs receive the Frame as const yet edit through this member, so the graph's editing calls
  // have to be const members. A const Frame therefore does not mean that a verb only reads.
  LoopGraph graph;

  std::ostream& out() const { return io.out; }
  bool on() const { return io.colour; }
  // Calling an empty std::function throws, so an unset callback is tested for here and the verbs
  // can call this without checking.
  void mirror(const std::string& id) const {
    if (io.mirror) io.mirror(root, id);
  }
};

// Takes the serialiser's result whole, so each verb can hand it over in one return statement. An
// error passes through and nothing is written to the output.
Result<void> print_json_text(const Frame& f, Result<std::string> text) {
  if (!text) return std::unexpected(text.error());
  f.out() << *text << '\n';
  return {};
}

Result<void> print_json(const Frame& f, const Json& value, bool pretty = false) {
  // The text is built in full before the stream receives any of it, so an exception while dumping
  // becomes an error result with no half-written JSON before it.
  try {
    f.out() << (pretty ? json::dump_pretty(value) : json::dump(value)) << '\n';
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return {};
}

// ---- views -----------------------------------------------------------------

Result<void> ready(const Frame& f, const Ready& v) {
  auto set = zelk_loop::ready_set(f.graph.list());
  // The JSON form is chosen before the empty check, so a script gets a JSON reply for an empty set
  // too, never the notice meant for people. The other views with such a notice keep the same
  // order.
  if (v.json) return print_json_text(f, zelk_loop::tasks_reply_text(set));
  if (set.empty()) {
    f.out() << st::paint(f.on(), st::kDim, "Ready set is empty — nothing unblocked to work on.") << '\n';
    return {};
  }
  f.out() << fmt::format("{} ({})\n", st::paint(f.on(), st::kGreenBold, "READY"), set.size());
  for (const auto& t : set) f.out() << st::node_line(f.on(), t);
  return {};
}

// The leading newline puts a blank line above each group, the first included. READY with three
// nodes gives an empty line, then "READY (3)".
std::string heading(const Frame& f, std::string_view sgr, std::string_view word, std::size_t n) {
  return fmt::format("\n{} ({})\n", st::paint(f.on(), sgr, word), n);
}

std::string short_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> shorts;
  // Drops the "t-" prefix for display only: "t-ab12" shows as "ab12", while an id without the
  // prefix is shown whole. The result is not meant to be passed back to the graph as an id.
  for (const auto& id : ids) shorts.push_back(id.starts_with("t-") && id.size() >= 2 ? id.substr(2) : id);
  return text::join(shorts, ", ");
}

Result<void> list(const Frame& f, const List& v) {
  auto all = f.graph.list();
  if (v.json) return print_json_text(f, zelk_loop::tasks_reply_text(all));
  const auto view = zelk_loop::ready_view(all);
  // Prints a group whose rows need nothing but the node line. An empty group prints nothing at
  // all, not even its heading. UNRUNNABLE and BLOCKED are written out separately because their
  // entries pair a node with a reason or with the ids it waits on.
  auto plain_group = [&](std::string_view sgr, std::string_view word, const std::vector<LoopTask>& nodes) {
    if (nodes.empty()) return;
    f.out() << heading(f, sgr, word, nodes.size());
    for (const auto& t : nodes) f.out() << st::node_line(f.on(), t);
  };
  plain_group(st::kGreenBold, "READY", view.ready);
  plain_group(st::kBlueBold, "PLANNED", view.planned);
  if (!view.unrunnable.empty()) {
    f.out() << heading(f, st::kRedBold, "UNRUNNABLE", view.unrunnable.size());
    for (const auto& [t, why] : view.unrunnable) {
      f.out() << st::node_line(f.on(), t)
              << fmt::format("       {} {}\n", st::paint(f.on(), st::kRedDim, "why:"),
                             st::paint(f.on(), st::kRedDim, why));
    }
  }
  plain_group(st::kCyanBold, "WORKING", view.working);
  if (!view.blocked.empty()) {
    f.out() << heading(f, st::kYellowBold, "BLOCKED", view.blocked.size());
    for (const auto& [t, waits] : view.blocked) {
      f.out() << st::node_line(f.on(), t)
              << fmt::format("       {} {}\n", st::paint(f.on(), st::kRedDim, "waiting on:"),
                             st::paint(f.on(), st::kRedDim, short_ids(waits)));
    }
  }
  plain_group(st::kDim, "DONE", view.done);
  plain_group(st::kYellow, "OTHER", view.other);
  // Read again: the notice speaks of the graph as it stands now.
  if (f.graph.list().empty()) {
    f.out() << st::paint(f.on(), st::kDim, "Graph is empty. `zelk loop add <title>` to mint a node.") << '\n';
  }
  return {};
}

Result<void> show(const Frame& f, const Show& v) {
  auto t = f.graph.get(v.id);
  if (!t) return fail(fmt::format("node {} not found", v.id));
  // The graph's whole record of the node goes out here, indented; the text form below picks a few
  // fields and leaves out those that are not set.
  if (v.json) return print_json(f, zelk_loop::task_to_json(*t), true);
  f.out() << st::node_line(f.on(), *t);
  // Prints one labelled line, or nothing when the field is absent. Only the label is coloured; the
  // value comes from the graph and goes through printable first.
  auto detail = [&](std::string_view sgr, std::string_view label, const std::optional<std::string>& value) {
    if (value) f.out() << fmt::format("       {} {}\n", st::paint(f.on(), sgr, label), st::printable(*value));
  };
  detail(st::kDim, "accept:", t->acceptance_criteria);
  detail(st::kDim, "agent:", t->agent_kind);
  detail(st::kDim, "commit:", t->commit_sha);
  if (t->lease) {
    f.out() << fmt::format("       {} held by {} until {}\n", st::paint(f.on(), st::kDim, "lease:"),
                           st::printable(t->lease->holder), t->lease->expires_at);
  }
  detail(st::kRedDim, "error:", t->error_message);
  return {};
}

Result<void> status(const Frame& f, const Status& v) {
  const auto view = zelk_loop::ready_view(f.graph.list());
  // The order of these counts is shared with the keys array and with the indexes in the text line
  // below. Blocked is n[3] and working n[4], so a new or moved group has to change in all three
  // places, and in the loop bound of 7.
  const std::size_t n[] = {view.ready.size(),   view.planned.size(), view.unrunnable.size(), view.blocked.size(),
                           view.working.size(), view.done.size(),    view.other.size()};
  if (v.json) {
    Json o = Json::object();
    const char* keys[] = {"ready", "planned", "unrunnable", "blocked", "working", "done", "other"};
    for (std::size_t i = 0; i < 7; ++i) o[keys[i]] = static_cast<std::uint64_t>(n[i]);
    return print_json(f, o);
  }
  auto num = [&](std::string_view sgr, std::size_t value) { return st::paint(f.on(), sgr, std::to_string(value)); };
  f.out() << fmt::format("{} ready · {} planned · {} unrunnable · {} blocked · {} working · {} done · {} other\n",
                         num(st::kGreenBold, n[0]), num(st::kBlue, n[1]), num(st::kRed, n[2]), num(st::kYellow, n[3]),
                         num(st::kCyan, n[4]), num(st::kDim, n[5]), num(st::kDim, n[6]));
  return {};
}

// ---- edits -------------------------------------------------------------------

constexpr std::string_view kSettable[] = {"submitted", "working",        "completed",     "failed", "canceled",
                                          "rejected",  "input-required", "auth-required", "paused"};

// Splits on commas, trims each piece and drops empty ones, so "a, b,,c" gives a, b and c, and an
// empty string gives no tags. Duplicates are kept.
std::vector<std::string> split_tags(std::string_view tags) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The start position may equal the size, as after the trailing comma in "a,": substr allows that
  // position and yields an empty piece, which is dropped. The last piece moves start to size + 1,
  // which ends the loop.
  while (start <= tags.size()) {
    std::size_t comma = tags.find(',', start);
    if (comma == std::string_view::npos) comma = tags.size();
    std::string_view piece = text::trim(tags.substr(start, comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = comma + 1;
  }
  return out;
}

// Absent, empty and whitespace-only text all count as blank, so acceptance criteria of a few
// spaces do not make a provable task.
bool blank(const std::optional<std::string>& s) { return !s || text::trim(*s).empty(); }

Result<void> add(const Frame& f, const Add& v) {
  auto tags = split_tags(v.tags);
  const auto index = f.graph.index();
  // Dependencies and the place are checked before create runs, so a mistyped id or place is
  // refused without leaving a new node in the graph.
  for (const auto& dep : v.deps) {
    if (!index.contains(dep)) return fail(fmt::format("dependency {} not found", dep));
  }
  std::optional<std::string> place;
  if (v.place) {
    place = zelk_loop::normalize_place(*v.place);
    if (!place) return fail(fmt::format("--place must be 'local' or 'cloud', got '{}'", *v.place));
  }
  // A node made without separate input text uses its title as the input.
  const std::string input = v.input.empty() ? v.title : v.input;
  // Only the kind "task" is lowered to "subtask" when the criteria are blank; any other kind is
  // passed on as given, with or without criteria. The flag is kept because the text output
  // explains the change further down.
  const bool as_subtask = v.kind == "task" && blank(v.ac);
  const std::string kind = as_subtask ? "subtask" : v.kind;
  auto made = f.graph.create(v.title, input, v.priority, kind, v.deps, v.ac, v.agent, std::move(tags));
  if (!made) return std::unexpected(made.error());
  LoopTask node = std::move(*made);
  // create has no parameter for the place, so it is set by a second edit. The node which that edit
  // returns replaces the first one, so the reply shows the place as stored.
  if (place) {
    auto placed = f.graph.update(node.id, [&](LoopTask& t) -> Result<void> {
      t.place = place;
      return {};
    });
    if (!placed) return std::unexpected(placed.error());
    node = std::move(*placed);
  }
  if (v.json) return print_json_text(f, zelk_loop::task_reply_text(node));
  f.out() << fmt::format("{} minted\n", st::paint(f.on(), st::kGreenBold, node.short_id()));
  if (as_subtask) {
    f.out() << "       "
            << st::paint(f.on(), st::kDim, "no --ac given — minted as subtask (add --ac to mint a provable task)")
            << '\n';
  }
  f.out() << st::node_line(f.on(), node);
  return {};
}

Result<void> dep(const Frame& f, const Dep& v) {
  // Both edits return the node as it stands after the change, and that is what gets printed. The
  // edge is shown as id → on, the same order as the arguments.
  auto node = v.rm ? f.graph.rm_dep(v.id, v.on) : f.graph.add_dep(v.id, v.on);
  if (!node) return std::unexpected(node.error());
  if (v.json) return print_json_text(f, zelk_loop::task_reply_text(*node));
  f.out() << fmt::format("edge {}: {} → {}\n", v.rm ? "removed" : "added", st::paint(f.on(), st::kYellow, v.id),
                         st::paint(f.on(), st::kYellow, v.on));
  f.out() << st::node_line(f.on(), *node);
  return {};
}

// The common ending of set, offer and the single-node form of park. The edit has already run when
// its result arrives here as an argument: a failed edit returns before anything is mirrored or
// printed, and a successful one is mirrored first, in JSON mode as well.
Result<void> changed_one(const Frame& f, const Result<LoopTask>& node, bool json, std::string_view sgr,
                         std::string_view between) {
  if (!node) return std::unexpected(node.error());
  f.mirror(node->id);
  if (json) return print_json_text(f, zelk_loop::task_reply_text(*node));
  f.out() << fmt::format("{}{}{}\n", st::paint(f.on(), sgr, node->short_id()), between,
                         st::status(f.on(), node->status));
  return {};
}

Result<void> set(const Frame& f, const Set& v) {
  // The status is compared with the list before the graph is touched, exactly and with case:
  // "working" passes, "Working" is refused.
  if (std::find(std::begin(kSettable), std::end(kSettable), v.status) == std::end(kSettable)) {
    return fail(fmt::format("invalid status '{}'", v.status));
  }
  return changed_one(f, f.graph.set_status(v.id, v.status), v.json, st::kYellowBold, " → ");
}

Result<void> offer(const Frame& f, const Offer& v) {
  return changed_one(f, f.graph.offer(v.id), v.json, st::kGreenBold, " offered → ");
}

// Pause and Resume are distinct types, so that the variant can tell them apart, but they have the
// same id, goal, crew and json fields. One template serves both, and pausing selects the
// direction.
template <class Verb>
Result<void> park(const Frame& f, const Verb& v, bool pausing) {
  // A node id excludes a scope, but goal and crew may be given together; both then go into the
  // scope.
  if (v.id && (v.goal || v.crew)) return fail("give a node id OR a --goal/--crew scope, not both");
  if (v.id) {
    return changed_one(f, pausing ? f.graph.pause(*v.id) : f.graph.resume(*v.id), v.json, st::kYellowBold, " → ");
  }
  if (!v.goal && !v.crew) {
    return fail(pausing ? "nothing to pause — pass a node id, --goal, or --crew"
                        : "nothing to resume — pass a node id, --goal, or --crew");
  }
  // The order is goal, then crew. Both have the same type, so swapping them would still compile
  // and would select the wrong tasks.
  const zelk_loop::RunScope scope{v.goal, v.crew};
  // The ids that come back drive both the mirroring and the report. If there are none, the verb
  // still succeeds, with "paused 0 task(s)" or an empty JSON array.
  const auto ids = pausing ? f.graph.pause_scope(scope) : f.graph.resume_scope(scope);
  for (const auto& id : ids) f.mirror(id);
  if (v.json) return print_json(f, Json(ids));
  f.out() << fmt::format("{} {} {} task(s)\n",
                         pausing ? st::paint(f.on(), st::kYellowBold, "⏸") : st::paint(f.on(), st::kGreenBold, "▶"),
                         pausing ? "paused" : "resumed", ids.size());
  return {};
}

// ---- runs and crews ------------------------------------------------------------

Result<void> runs(const Frame& f, const Runs& v) {
  auto records = zelk_loop::RunLedger::at(f.root).list();
  // A limit of 0 means no limit. Otherwise the list is cut from its end: with the default of 20, a
  // list of 35 records keeps its first 20. The size test matters because resize would otherwise
  // pad a shorter list with blank records.
  if (v.limit != 0 && records.size() > v.limit) records.resize(v.limit);
  if (v.json) {
    Json arr = Json::array();
    for (const auto& r : records) arr.push_back(zelk_loop::run_record_to_json(r));
    return print_json(f, arr);
  }
  if (records.empty()) {
    f.out() << st::paint(f.on(), st::kDim, "No runs yet — `zelk loop run` records each run here.") << '\n';
    return {};
  }
  for (const auto& r : records) {
    // A goal takes precedence when a record carries both a goal and a crew, so only the goal is
    // shown. With neither, the run covered the whole graph.
    const std::string scope = r.goal ? "goal:" + *r.goal : r.crew ? "crew:" + *r.crew : "whole graph";
    const auto secs = r.duration_secs();
    // A record without a duration shows a dash, which keeps it distinct from a run that took "0s".
    const std::string duration = secs ? fmt::format("{}s", *secs) : "—";
    f.out() << fmt::format(
        "{}  {}  {} ✓ {} ✗  ·  {} node(s)  ·  {}  ·  {}\n", st::paint(f.on(), st::kCyanBold, st::printable(r.id)),
        st::paint(f.on(), st::kDim, st::printable(scope)), st::paint(f.on(), st::kGreen, std::to_string(r.completed)),
        st::paint(f.on(), st::kRed, std::to_string(r.failed)), r.attempted, st::paint(f.on(), st::kDim, duration),
        st::paint(f.on(), st::kDim, st::printable(r.runner)));
  }
  return {};
}

Result<void> crews(const Frame& f, const Crews& v) {
  // Rows are built from the tasks and the crew registry together. With no rows, the text form
  // prints nothing and the JSON form an empty array.
  const auto rows = zelk_loop::crew_rows(f.graph.list(), zelk_loop::CrewRegistry::at(f.root));
  if (v.json) {
    Json arr = Json::array();
    for (const auto& r : rows) arr.push_back(zelk_loop::crew_list_row_to_json(r));
    return print_json(f, arr);
  }
  for (const auto& r : rows) {
    const auto& c = r.summary.counts;
    f.out() << fmt::format("{}  {}  ·  {} task(s)  ·  {} working  ·  {} done\n",
                           st::paint(f.on(), st::kCyanBold, st::printable(r.meta.id)),
                           st::paint(f.on(), st::kDim, st::printable(r.meta.title)), c.total,
                           st::paint(f.on(), st::kYellow, std::to_string(c.working)),
                           st::paint(f.on(), st::kGreen, std::to_string(c.done)));
  }
  return {};
}

Result<void> spawn(const Frame& f, const Spawn& v) {
  // The time comes from the context's clock rather than the system's, so a caller that sets the
  // clock also sets the crew's timestamp. It is passed on in whole seconds since that clock's
  // epoch.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(f.context.now().time_since_epoch()).count();
  auto crew = zelk_loop::CrewRegistry::at(f.root).spawn(v.title, v.description, now);
  if (!crew) return std::unexpected(crew.error());
  std::vector<std::string> moved;
  // The crew already exists at this point, so a task that cannot be moved does not end the verb;
  // its id is just left out of moved. Comparing the requested ids with "moved" in the JSON shows
  // which ones did not go in.
  for (const auto& id : v.tasks) {
    if (f.graph.set_crew(id, crew->id)) moved.push_back(id);
  }
  if (v.json) {
    Json o = Json::object();
    o["id"] = crew->id;
    o["title"] = crew->title;
    o["moved"] = moved;
    return print_json(f, o);
  }
  f.out() << fmt::format("{} {} ({})\n", st::paint(f.on(), st::kGreenBold, "Spawned crew"), crew->title,
                         st::paint(f.on(), st::kCyan, crew->id));
  if (!moved.empty()) f.out() << fmt::format("  moved {} task(s) in\n", moved.size());
  f.out() << fmt::format("  run it with: {}\n", st::paint(f.on(), st::kDim, "zelk loop run --crew " + crew->id));
  return {};
}

// ---- planning --------------------------------------------------------------------

constexpr std::string_view kHowToApply =
    "Within each chunk, work out the REAL dependencies (only where one task needs another's output), name the goal "
    "each connected group adds up to, group goals under a few larger objectives, then pipe { \"edges\": "
    "[{task,depends_on}], \"goals\": [{goal,tasks}], \"objectives\": [{objective,goals}] } into `zelk loop "
    "plan-apply`.";

// Gives the planner its material in chunks, with instructions for the reply; the edges, goals and
// objectives named there are what plan_apply takes in. It changes nothing in the graph.
Result<void> plan_context(const Frame& f, const PlanContext& v) {
  const auto ctx = zelk_loop::plan_context(f.graph.list());
  Json o = Json::object();
  o["considered"] = ctx.considered;
  o["deferred"] = ctx.deferred;
  o["chunk_count"] = static_cast<std::uint64_t>(ctx.chunks.size());
  Json chunks = Json::array();
  for (const auto& c : ctx.chunks) chunks.push_back(zelk_loop::plan_chunk_to_json(c, f.graph));
  o["chunks"] = std::move(chunks);
  o["how_to_apply"] = std::string(kHowToApply);
  // The output is JSON in both modes. The json flag only selects the compact form over the
  // indented one.
  return print_json(f, o, !v.json);
}

Result<std::string> read_plan_text(const Frame& f, const PlanApply& v) {
  if (v.file) {
    stdfs::path p(*v.file);
    // A relative path is resolved against the directory the user is in, not the graph's root, so a
    // file named from a subdirectory is found there.
    if (p.is_relative()) p = f.context.cwd / p;
    fs::ReadOptions opts;
    opts.max_bytes = kPlanLimit;
    opts.follow_links = true;  // a path the user named, outside .zelk as a rule
    return fs::read_file(p, opts);
  }
  std::string text;
  if (f.io.in) {
    char buf[65536];
    // The last read usually comes up short and sets the fail state, so the count is tested as well
    // or the tail would be lost. An input of 70000 bytes arrives as 65536 and then 4464 from a
    // read that tests false; the next read counts 0 and ends the loop.
    while (f.io.in->read(buf, sizeof buf) || f.io.in->gcount() > 0) {
      text.append(buf, static_cast<std::size_t>(f.io.in->gcount()));
      // Checked after each block, so an endless input is stopped with at most one 64 KiB block
      // held beyond the limit. A plan of exactly 16 MiB is accepted.
      if (text.size() > kPlanLimit) return fail("the plan on standard input is larger than 16 MiB");
    }
    // Reaching the end sets only the eof and fail bits. The bad bit means that the stream itself
    // broke, and the partial text must not then be applied as a plan.
    if (f.io.in->bad()) return fail("could not read the plan from standard input");
  }
  return text;
}

Result<void> plan_apply(const Frame& f, const PlanApply& v) {
  auto text = read_plan_text(f, v);
  if (!text) return std::unexpected(text.error());
  auto node = json::parse_node(text::trim(*text));
  if (!node) return fail("plan JSON: " + node.error().message);
  zelk_loop::PlanDocument doc;
  // Valid JSON of another kind, such as [] or 3, leaves the document empty and ends in the
  // "nothing to apply" error below. An object with none of the three lists filled ends there too.
  if (node->kind == json::Node::Kind::Object) {
    auto read = zelk_loop::read_plan_document(*node);
    if (!read) return std::unexpected(read.error());
    doc = std::move(*read);
  }
  if (doc.edges.empty() && doc.goals.empty() && doc.objectives.empty()) {
    return fail("nothing to apply — provide at least one of edges, goals, objectives");
  }
  const auto report = zelk_loop::apply_plan(f.graph, doc.edges, doc.goals, doc.objectives);
  if (v.json) return print_json_text(f, zelk_loop::apply_report_text(report));
  // The count of skipped edges appears only when it is not zero: two skipped edges add " (2
  // skipped)" after the edge count, and none add nothing.
  const std::string skipped = report.skipped_edges ? fmt::format(" ({} skipped)", report.skipped_edges) : "";
  f.out() << fmt::format("{} wired {} edge(s){}, {} task(s) connected, {} goal(s), {} objective(s)\n",
                         st::paint(f.on(), st::kGreenBold, "✓"), report.edges, skipped, report.connected, report.goals,
                         report.objectives);
  return {};
}

// The subjects of the newest commits, newest first; none when git cannot tell.
std::vector<std::string> recent_commit_subjects(const Frame& f, std::uint64_t count) {
  proc::Command c;
  c.program = "git";
  // A count of 40 becomes the argument "-40", and %s prints only the subject, one commit to a
  // line. The arguments are given as a list, so no shell quoting is involved here.
  c.args = {"log", fmt::format("-{}", count), "--pretty=format:%s"};
  c.cwd = f.root;
  c.timeout = std::chrono::seconds(60);
  auto r = proc::run(c);
  std::vector<std::string> out;
  // When git cannot be started or exits with an error, as it does outside a repository, the list
  // stays empty. review then carries on without commits to compare against instead of failing.
  if (!r || !r->success()) return out;
  // Commit subjects may hold bytes that are not valid UTF-8, so they are converted before being
  // split and trimmed.
  const std::string subjects = json::utf8_lossy(r->out);
  for (auto line : text::split_lines(subjects)) {
    auto t = text::trim(line);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

std::string_view flag_label(zelk_loop::FlagKind k) {
  // There is no default case, so a compiler that checks enum switches can point out a new kind
  // without a label. The empty return after it covers values outside the enumerators.
  switch (k) {
    case zelk_loop::FlagKind::already_done:
      return "already done";
    case zelk_loop::FlagKind::duplicate:
      return "duplicate";
    case zelk_loop::FlagKind::thin:
      return "empty stub";
  }
  return "";
}

// Compares the tasks with recent commit subjects and reports the ones that look finished,
// duplicated or empty. It only reports: dropping a flagged task is left to the user.
Result<void> review(const Frame& f, const Review& v) {
  const auto nodes = f.graph.list();
  const auto flags = zelk_loop::review_tasks(nodes, recent_commit_subjects(f, v.commits));
  if (v.json) {
    Json arr = Json::array();
    for (const auto& fl : flags) arr.push_back(zelk_loop::task_flag_to_json(fl));
    return print_json(f, arr);
  }
  if (flags.empty()) {
    f.out() << fmt::format("{} Nothing to drop — every task looks like real, unfinished work.\n",
                           st::paint(f.on(), st::kGreenBold, "✓"));
    return {};
  }
  f.out() << fmt::format("{} {} task(s) worth a second look before you run them:\n\n",
                         st::paint(f.on(), st::kYellowBold, "⚑"), flags.size());
  for (const auto& fl : flags) {
    f.out() << fmt::format("  [{}] {}\n", st::paint(f.on(), st::kYellowBold, flag_label(fl.kind)),
                           st::paint(f.on(), st::kBold, st::printable(fl.title)));
    f.out() << fmt::format("      {}\n", st::paint(f.on(), st::kDim, st::printable(fl.reason)));
    if (fl.evidence) {
      f.out() << fmt::format("      {} {}\n", st::paint(f.on(), st::kDim, "↔"),
                             st::paint(f.on(), st::kDim, st::printable(*fl.evidence)));
    }
  }
  return {};
}

Result<void> attach_targets(const Frame& f, const AttachTargets& v) {
  const auto targets = zelk_loop::attach_targets(f.graph.list());
  if (v.json) {
    Json arr = Json::array();
    for (const auto& t : targets) arr.push_back(zelk_loop::attach_target_to_json(t, f.graph));
    return print_json(f, arr);
  }
  if (targets.empty()) {
    f.out() << fmt::format("{} No existing goals yet — new tasks start their own flow.\n",
                           st::paint(f.on(), st::kDim, "·"));
    return {};
  }
  f.out() << "Goals you can attach new work to:\n\n";
  for (const auto& t : targets) {
    f.out() << fmt::format("  {} {}\n", st::paint(f.on(), st::kBold, st::printable(t.goal)),
                           st::paint(f.on(), st::kDim, fmt::format("({} step{})", t.size, t.size == 1 ? "" : "s")));
    // Each target lists the nodes that new work can be placed after. A tail whose node cannot be
    // fetched is printed with an empty title, so the rest of the listing still appears.
    for (const auto& id : t.tails) {
      auto node = f.graph.get(id);
      f.out() << fmt::format("      {} {}\n", st::paint(f.on(), st::kDim, "↳ after"),
                             st::printable(node ? node->title : std::string()));
    }
  }
  return {};
}

// Stands in for the run and seed verbs, so that the visitor has an answer for them. A caller can
// ask is_built first and route those verbs elsewhere instead of meeting this error.
Result<void> not_here(std::string_view verb) {
  return fail(fmt::format("crew {} is not handled by this module", verb));
}

}  // namespace

stdfs::path store_root(const repo::Context& context) {
  if (auto wd = repo_slug::project_root(context.cwd)) return *wd;
  return context.cwd;
}

// Has to agree with the not_here branches in handle: a verb that gains a body here needs its
// branch replaced there and its type removed from this test.
bool is_built(const LoopSubcommands& command) {
  return !std::holds_alternative<Run>(command) && !std::holds_alternative<Seed>(command);
}

Result<void> handle(const LoopSubcommands& command, const repo::Context& context, const Io& io) {
  // Kept as a variable of its own besides the copy in the Frame, because the push and sync verbs
  // take the root, context and io directly rather than a Frame.
  const stdfs::path root = store_root(context);
  const Frame f{context, io, root, LoopGraph::at(root, context.clock)};
  // There is deliberately no catch-all lambda, so a new alternative in LoopSubcommands fails to
  // compile until it has a branch here. Every branch must return Result<void>, since std::visit
  // needs one common return type.
  return std::visit(Overloaded{
                        [&](const Add& v) { return add(f, v); },
                        [&](const Dep& v) { return dep(f, v); },
                        [&](const Ready& v) { return ready(f, v); },
                        [&](const List& v) { return list(f, v); },
                        [&](const Show& v) { return show(f, v); },
                        [&](const Status& v) { return status(f, v); },
                        [&](const Set& v) { return set(f, v); },
                        [&](const Offer& v) { return offer(f, v); },
                        [&](const Pause& v) { return park(f, v, true); },
                        [&](const Resume& v) { return park(f, v, false); },
                        [&](const Runs& v) { return runs(f, v); },
                        [&](const Crews& v) { return crews(f, v); },
                        [&](const Spawn& v) { return spawn(f, v); },
                        [&](const Run&) { return not_here("run"); },
                        [&](const Seed&) { return not_here("seed"); },
                        [&](const PlanContext& v) { return plan_context(f, v); },
                        [&](const PlanApply& v) { return plan_apply(f, v); },
                        [&](const Review& v) { return review(f, v); },
                        [&](const AttachTargets& v) { return attach_targets(f, v); },
                        [&](const Push& v) { return run_push(v, root, context, io); },
                        [&](const Sync& v) { return run_sync(v, root, context, io); },
                        [&](const CloudSync& v) { return run_cloud_sync(v, root, context, io); },
                    },
                    command);
}

}  // namespace zelk::crew_cmd
