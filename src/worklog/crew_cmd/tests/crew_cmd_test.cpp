// The crew verbs as the module runs them: outputs in text and JSON, the edits'
// refusals, the mirror calls, the planning verbs and the graph's root.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "worklog/crew_cmd/crew_cmd.hpp"
#include "zelk/json.hpp"
#include "zelk_loop/crew.hpp"
#include "zelk_loop/loop.hpp"
#include "zelk_loop/run_log.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

// Cases name only the fields of a verb's record they set; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

namespace stdfs = std::filesystem;
namespace cc = zelk::crew_cmd;
using zelk::Json;
using zelk_loop::LoopGraph;
using zelk_loop::LoopTask;

// First second the fake clock returns; later readings count up from here.
constexpr std::int64_t kNow = 1'700'000'000;

// Runs verbs against a repository made for each case, with a fake clock and colour off, so
// expected texts hold no escape codes. Nodes are set up through the graph library, verbs go
// through run, and results are read back through graph().
class CrewCmd : public ::testing::Test {
 protected:
  CrewCmd() {
    ctx.cwd = repo.root();
    ctx.root = repo.root();
    ctx.home = repo.home();
    // Each reading is a second later, so nodes made one after another sort by age.
    ctx.clock = [tick = std::make_shared<std::int64_t>(0)] {
      // The count sits behind a shared pointer, so copies of this clock carry on from one another
      // instead of starting again at kNow. It also lets the lambda advance the count without being
      // mutable.
      return std::chrono::system_clock::time_point(std::chrono::seconds(kNow + (*tick)++));
    };
  }

  // Opened anew on each call with the fixture's clock, so a check after a verb does not lean on an
  // object made before it.
  LoopGraph graph() const { return LoopGraph::at(repo.root(), ctx.clock); }

  // The verb's output, or its error text after "error: ".
  std::string run(const cc::LoopSubcommands& verb, std::optional<std::string> input = std::nullopt) {
    std::ostringstream out;
    // Without input the verb reads an empty stream, not the test's own standard input.
    std::istringstream in(input.value_or(""));
    // The mirror hook only notes the id. A case can then check which verbs mirror, and in what
    // order, without a cloud server.
    cc::Io io{out, false, &in, [this](const stdfs::path& root, const std::string& id) {
                EXPECT_EQ(root, repo.root());
                mirrored.push_back(id);
              }};
    auto r = cc::handle(verb, ctx, io);
    if (!r) {
      EXPECT_EQ(out.str(), "") << "a failed verb prints nothing";
      // Errors come back as text too, so one comparison can cover success and refusal.
      return "error: " + r.error().message;
    }
    return out.str();
  }

  // Creates the node through the library rather than the add verb, so set-up does not depend on
  // add's rules. The title doubles as the input. The default acceptance text makes the node
  // runnable; pass nullopt for one that is not.
  LoopTask node(const std::string& title, std::optional<std::string> ac = "done when done",
                std::vector<std::string> deps = {}, std::string priority = "medium") {
    auto t = graph().create(title, title, priority, "task", std::move(deps), std::move(ac), std::nullopt, {});
    EXPECT_TRUE(t) << (t ? "" : t.error().message);
    return *t;
  }

  zelk_test::GitRepo repo;
  zelk::repo::Context ctx;
  // Ids given to the mirror hook, in call order. run never clears it, so a check sees the calls of
  // the whole case so far.
  std::vector<std::string> mirrored;
};

// ---- views ----------------------------------------------------------------

TEST_F(CrewCmd, EmptyGraphNotices) {
  struct Case {
    cc::LoopSubcommands verb;
    std::string out;
  };
  // The flag in Ready, List and Status asks for JSON; Runs takes its limit first. An empty graph
  // prints a notice as text but an empty array as JSON, so a script can parse the result either
  // way.
  const std::vector<Case> cases = {
      {cc::Ready{}, "Ready set is empty — nothing unblocked to work on.\n"},
      {cc::List{}, "Graph is empty. `zelk loop add <title>` to mint a node.\n"},
      {cc::Status{}, "0 ready · 0 planned · 0 unrunnable · 0 blocked · 0 working · 0 done · 0 other\n"},
      {cc::Ready{true}, "[]\n"},
      {cc::List{true}, "[]\n"},
      {cc::Status{true},
       "{\"ready\":0,\"planned\":0,\"unrunnable\":0,\"blocked\":0,\"working\":0,\"done\":0,\"other\":0}\n"},
      {cc::Runs{}, "No runs yet — `zelk loop run` records each run here.\n"},
      {cc::Runs{20, true}, "[]\n"},
      {cc::Crews{}, "main  Main crew  ·  0 task(s)  ·  0 working  ·  0 done\n"},
      {cc::AttachTargets{}, "· No existing goals yet — new tasks start their own flow.\n"},
      {cc::AttachTargets{true}, "[]\n"},
      {cc::Review{40, false}, "✓ Nothing to drop — every task looks like real, unfinished work.\n"},
      {cc::Review{40, true}, "[]\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.verb), c.out) << c.out;
  // Checked after the whole loop, so a single view that creates the directory is enough to fail.
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk")) << "views create nothing";
}

// Four nodes land in four different groups: a is ready, b waits on a, c is working and the last
// has no acceptance.
TEST_F(CrewCmd, ViewsOfASmallGraph) {
  const LoopTask a = node("alpha", "a works", {}, "medium");
  // High priority does not lift it above the open dependency: it stays blocked while a is
  // unfinished.
  const LoopTask b = node("beta", "b works", {a.id}, "high");
  const LoopTask c = node("gamma", "g works", {}, "critical");
  const LoopTask d = node("stub", std::nullopt);  // a task without acceptance: unrunnable
  ASSERT_TRUE(graph().set_status(c.id, "working"));
  ASSERT_TRUE(graph().update(a.id, [](LoopTask& t) -> zelk::Result<void> {
    // An alias, set without going through add; the views below show it as cloud.
    t.place = "box";
    return {};
  }));
  const std::string A = a.short_id(), B = b.short_id(), C = c.short_id(), D = d.short_id();

  // The single-group view starts straight with its heading, while the list puts a blank line
  // before each group.
  EXPECT_EQ(run(cc::Ready{}), "READY (1)\n  " + A + "  alpha  [submitted] medium  ☁ cloud\n");
  // Groups without nodes, here planned and done, get no heading. The blocked node has both a
  // "depends on" and a "waiting on" line, which match here because its one dependency is still
  // open.
  EXPECT_EQ(run(cc::List{}), "\nREADY (1)\n  " + A +
                                 "  alpha  [submitted] medium  ☁ cloud\n"
                                 "\nUNRUNNABLE (1)\n  " +
                                 D +
                                 "  stub  [submitted] medium\n"
                                 "       why: " +
                                 d.id +
                                 " (task) has no acceptance_criteria — an acceptance-less planning "
                                 "node is not executable; add acceptance first\n"
                                 "\nWORKING (1)\n  " +
                                 C +
                                 "  gamma  [working] critical\n"
                                 "\nBLOCKED (1)\n  " +
                                 B + "  beta  [submitted] high\n       depends on: " + A + "\n       waiting on: " + A +
                                 "\n");
  // Unlike the list, the status line names the empty groups too.
  EXPECT_EQ(run(cc::Status{}), "1 ready · 0 planned · 1 unrunnable · 1 blocked · 1 working · 0 done · 0 other\n");
  // Show has no heading and no "waiting on" line, but adds the acceptance text.
  EXPECT_EQ(run(cc::Show{B, false}),
            "  " + B + "  beta  [submitted] high\n       depends on: " + A + "\n       accept: b works\n");

  // JSON: every record in creation order with the loop library's keys, in order.
  auto listed = zelk::json::parse(run(cc::List{true}));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 4u);
  EXPECT_EQ((*listed)[0]["id"], a.id);
  // The stub was made last, so it comes last here, although its group is second in the text view.
  EXPECT_EQ((*listed)[3]["id"], d.id);
  std::vector<std::string> keys;
  // Keys are collected in the order the object yields them and compared as a vector, so a moved
  // key fails as surely as a missing one.
  for (auto it = (*listed)[0].begin(); it != (*listed)[0].end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> want = {
      "id",         "title",         "input",           "acceptance_criteria", "task_kind", "parent_task_id",
      "depends_on", "status",        "priority",        "agent_kind",          "place",     "branch",
      "tags",       "commit_sha",    "result",          "error_message",       "assignee",  "lease",
      "remote_id",  "board_task_id", "external_source", "external_id",         "crew_id",   "created_at",
      "updated_at"};
  EXPECT_EQ(keys, want);
  // show --json is indented; the prefix and the bare id find the same node.
  const std::string shown = run(cc::Show{b.id, true});
  // rfind from position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(shown.rfind("{\n  \"id\": \"" + b.id + "\",\n", 0), 0u) << shown;
  // Six characters of the short id are enough to find the node.
  EXPECT_EQ(run(cc::Show{B.substr(0, 6), true}), shown);
  // Blanks around the id are ignored.
  EXPECT_EQ(run(cc::Show{"  " + B + " ", true}), shown);
  EXPECT_EQ(run(cc::Show{"nope", false}), "error: node nope not found");
  EXPECT_EQ(run(cc::Status{true}),
            "{\"ready\":1,\"planned\":0,\"unrunnable\":1,\"blocked\":1,\"working\":1,\"done\":0,\"other\":0}\n");
}

// Nodes are made from low to critical and expected in exactly the reverse order, so sorting by age
// alone would fail.
TEST_F(CrewCmd, ReadyOrdersByPriorityThenAge) {
  const LoopTask low = node("low one", "x", {}, "low");
  const LoopTask m1 = node("medium one", "x");
  const LoopTask hi = node("high one", "x", {}, "high");
  const LoopTask crit = node("critical one", "x", {}, "critical");
  auto ready = zelk::json::parse(run(cc::Ready{true}));
  ASSERT_TRUE(ready);
  std::vector<std::string> ids;
  for (const auto& t : *ready) ids.push_back(t["id"]);
  // Compared by id, so the result does not depend on how titles or priorities are printed.
  EXPECT_EQ(ids, (std::vector<std::string>{crit.id, hi.id, m1.id, low.id}));
}

// A paused node belongs to none of the printed groups, yet the graph still holds it.
TEST_F(CrewCmd, PausedNodesShowNowhere) {
  const LoopTask a = node("alpha");
  ASSERT_TRUE(graph().pause(a.id));
  EXPECT_EQ(run(cc::List{}), "") << "no group and no empty-graph notice";
  // Not even "other" counts it, so the totals can add up to less than the number of nodes.
  EXPECT_EQ(run(cc::Status{}), "0 ready · 0 planned · 0 unrunnable · 0 blocked · 0 working · 0 done · 0 other\n");
  // The JSON list is not grouped and still includes the paused node: one record here where the
  // status line adds up to none.
  EXPECT_EQ(zelk::json::parse(run(cc::List{true}))->size(), 1u);
}

// ---- edits ----------------------------------------------------------------------

TEST_F(CrewCmd, AddChecksBeforeWriting) {
  // A real node, so the first case has a valid dependency ahead of the missing one.
  const LoopTask a = node("alpha");
  struct Case {
    cc::Add verb;
    std::string error;
  };
  // The second case shows that dependencies need the full id: the short id of an existing node is
  // refused. The third has two faults and reports the dependency, so that check comes before the
  // one on the place.
  const std::vector<Case> cases = {
      {{.title = "x", .deps = {a.id, "t-missing"}}, "dependency t-missing not found"},
      {{.title = "x", .deps = {a.short_id()}}, "dependency " + a.short_id() + " not found"},
      {{.title = "x", .deps = {"t-missing"}, .place = "mars"}, "dependency t-missing not found"},
      {{.title = "x", .place = "mars"}, "--place must be 'local' or 'cloud', got 'mars'"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.verb), "error: " + c.error);
  // Only alpha remains; a node written before its checks had finished would raise the count.
  EXPECT_EQ(graph().list().size(), 1u) << "nothing written";
}

TEST_F(CrewCmd, AddMintsWhatWasTyped) {
  // Takes just the id from the verb's JSON and reads the node back from the graph, so the checks
  // below look at what was stored, not at what was printed.
  auto minted = [&](cc::Add verb) {
    verb.json = true;
    auto j = zelk::json::parse(run(verb));
    EXPECT_TRUE(j);
    return *graph().get(j->at("id").get<std::string>());
  };
  // The blank entry and the trailing comma give no tags. With no input typed, the title is used as
  // the input.
  LoopTask t = minted({.title = "login fix", .tags = "a, ,b,"});
  EXPECT_EQ(t.task_kind, "subtask");
  EXPECT_EQ(t.input, "login fix");
  EXPECT_EQ(t.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(t.status, "submitted");
  // A lower bound, because the number of clock readings before this node is not part of the
  // contract.
  EXPECT_GE(t.created_at, kNow);
  // Acceptance made of blanks counts as none, so even an explicit "task" becomes a subtask.
  EXPECT_EQ(minted({.title = "x", .kind = "task", .ac = "   "}).task_kind, "subtask");
  // Only the exact word "task" is lowered; other spellings are stored as typed.
  EXPECT_EQ(minted({.title = "x", .kind = "TASK"}).task_kind, "TASK");
  // A plan needs no acceptance to keep its kind.
  EXPECT_EQ(minted({.title = "x", .kind = "plan"}).task_kind, "plan");
  // With acceptance and no kind given, the node becomes a task.
  EXPECT_EQ(minted({.title = "x", .ac = "proof"}).task_kind, "task");
  // Blanks and case are ignored before the alias is looked up, and the canonical word is what gets
  // stored.
  EXPECT_EQ(minted({.title = "x", .place = "  Laptop "}).place, "local");
  EXPECT_EQ(minted({.title = "x", .place = "box"}).place, "cloud");
  // Priorities are not checked against a list: an unknown word is stored as it is, though
  // node_line would show it as low.
  EXPECT_EQ(minted({.title = "x", .input = "spec", .priority = "urgent", .agent = "codex"}).priority, "urgent");

  const std::string text = run(cc::Add{.title = "plain"});
  // The list is in creation order, so the last entry is the node just added; the title check below
  // guards that.
  const std::string id = graph().list().back().short_id();
  ASSERT_EQ(graph().list().back().title, "plain");
  EXPECT_EQ(text, id + " minted\n       no --ac given — minted as subtask (add --ac to mint a provable task)\n  " + id +
                      "  plain  [submitted] medium\n");
  EXPECT_TRUE(mirrored.empty()) << "add does not mirror";
}

TEST_F(CrewCmd, DepSetOfferAndTheirMessages) {
  const LoopTask a = node("alpha");
  const LoopTask b = node("beta");
  // The task is named by its short id and the dependency by its full one. The message gives the
  // dependency in full, while the node line shortens it.
  EXPECT_EQ(run(cc::Dep{b.short_id(), a.id, false, false}), "edge added: " + b.short_id() + " → " + a.id + "\n  " +
                                                                b.short_id() + "  beta  [submitted] medium\n" +
                                                                "       depends on: " + a.short_id() + "\n");
  // beta already depends on alpha, so the opposite edge would close a loop of two.
  EXPECT_EQ(run(cc::Dep{a.id, b.id, false, false}),
            "error: adding " + a.id + "→" + b.id + " would create a dependency cycle");
  // A node on itself gets its own message instead of the one about cycles.
  EXPECT_EQ(run(cc::Dep{a.id, a.id, false, false}), "error: a task cannot depend on itself");
  // The edge exists at this point, but removal matches full ids, so the short form does not find
  // it.
  EXPECT_EQ(run(cc::Dep{b.id, a.short_id(), true, false}), "error: " + b.id + " does not depend on " + a.short_id());
  // Only the fixed start, 14 characters long, is compared.
  EXPECT_EQ(run(cc::Dep{b.id, a.id, true, false}).substr(0, 14), "edge removed: ");
  EXPECT_TRUE(mirrored.empty()) << "dep does not mirror";

  // The views say "done", but the status behind it is "completed".
  EXPECT_EQ(run(cc::Set{a.id, "done", false}), "error: invalid status 'done'");
  EXPECT_EQ(run(cc::Set{a.id, "completed", false}), a.short_id() + " → completed\n");
  // "paused" is a valid status, so the error is about the unknown node.
  EXPECT_EQ(run(cc::Set{"t-zz", "paused", false}), "error: task t-zz not found");
  EXPECT_EQ(run(cc::Offer{b.id, false}), b.short_id() + " offered → submitted\n");
  EXPECT_EQ(run(cc::Offer{a.id, false}), "error: " + a.id + " is already completed — nothing to offer");
  // One successful set and one successful offer. The refused calls between them, and the edge
  // changes before, left no entry.
  EXPECT_EQ(mirrored, (std::vector<std::string>{a.id, b.id}));
  auto set = zelk::json::parse(run(cc::Set{b.id, "paused", true}));
  ASSERT_TRUE(set);
  EXPECT_EQ((*set)["status"], "paused");
}

TEST_F(CrewCmd, PauseAndResumeOneNodeOrAScope) {
  const LoopTask a = node("alpha");
  const LoopTask b = node("beta");
  ASSERT_TRUE(graph().update(b.id, [](LoopTask& t) -> zelk::Result<void> {
    // The goal is kept as a tag with the prefix "goal:", while the scope below names just "ship".
    t.tags = {"goal:ship"};
    return {};
  }));
  EXPECT_EQ(run(cc::Pause{a.id, std::nullopt, "docs", false}),
            "error: give a node id OR a --goal/--crew scope, not both");
  // Without an id or a scope the verb refuses, rather than taking the whole graph.
  EXPECT_EQ(run(cc::Pause{}), "error: nothing to pause — pass a node id, --goal, or --crew");
  EXPECT_EQ(run(cc::Resume{}), "error: nothing to resume — pass a node id, --goal, or --crew");
  // A scope that matches no node is a success with a count of zero, not an error.
  EXPECT_EQ(run(cc::Pause{std::nullopt, "nothing", std::nullopt, false}), "⏸ paused 0 task(s)\n");
  EXPECT_EQ(run(cc::Pause{std::nullopt, "nothing", std::nullopt, true}), "[]\n");
  // JSON lists full ids, where the text form gives only a count.
  EXPECT_EQ(run(cc::Pause{std::nullopt, "ship", std::nullopt, true}), "[\"" + b.id + "\"]\n");
  EXPECT_EQ(run(cc::Pause{b.id, std::nullopt, std::nullopt, false}), b.short_id() + " → paused\n")
      << "already paused: unchanged, still reported";
  // alpha was never paused; resuming it still succeeds and reports submitted.
  EXPECT_EQ(run(cc::Resume{a.id, std::nullopt, std::nullopt, false}), a.short_id() + " → submitted\n");
  // No crew was given to beta, yet the scope "main" finds it. Only beta is paused by now, so the
  // count is 1.
  EXPECT_EQ(run(cc::Resume{std::nullopt, std::nullopt, "main", false}), "▶ resumed 1 task(s)\n");
  // In order: beta paused by goal, beta paused again, alpha resumed, beta resumed by crew. A call
  // that changes nothing still mirrors the node it names, but the crew scope leaves out alpha,
  // which was not paused.
  EXPECT_EQ(mirrored, (std::vector<std::string>{b.id, b.id, a.id, b.id}));
}

// ---- crews and runs ----------------------------------------------------------------

TEST_F(CrewCmd, SpawnMovesTheNodesItCanAndListsCrews) {
  const LoopTask a = node("alpha");
  // The title keeps its double blanks, while the id turns the run of blanks and "&" into one
  // hyphen. The unknown "zzz" is skipped and does not stop the move of alpha.
  EXPECT_EQ(
      run(cc::Spawn{"Docs  &  Site", "the docs", {a.short_id(), "zzz"}, false}),
      "Spawned crew Docs  &  Site (docs-site)\n  moved 1 task(s) in\n  run it with: zelk loop run --crew docs-site\n");
  EXPECT_EQ(graph().get(a.id)->crew_id, "docs-site");
  // "Main" gives the id of the built-in crew, so that one is returned with its own title and no
  // second crew appears.
  EXPECT_EQ(run(cc::Spawn{"Main", std::nullopt, {}, true}), "{\"id\":\"main\",\"title\":\"Main crew\",\"moved\":[]}\n");
  // A title with no letter or digit leaves nothing to build an id from, so the id falls back to
  // "crew".
  EXPECT_EQ(run(cc::Spawn{"!!", std::nullopt, {"zzz", a.short_id()}, true}),
            "{\"id\":\"crew\",\"title\":\"!!\",\"moved\":[\"" + a.short_id() + "\"]}\n");
  // alpha moved on from docs-site to the last crew. A node has one crew at a time, so docs-site is
  // back to 0 tasks but stays listed.
  EXPECT_EQ(run(cc::Crews{}),
            "main  Main crew  ·  0 task(s)  ·  0 working  ·  0 done\n"
            "docs-site  Docs  &  Site  ·  0 task(s)  ·  0 working  ·  0 done\n"
            "crew  !!  ·  1 task(s)  ·  0 working  ·  0 done\n");
  // 106 characters cover exactly the main crew's record and the comma after it. The JSON has ready
  // and failed counts that the text leaves out.
  EXPECT_EQ(
      run(cc::Crews{true}).substr(0, 106),
      "[{\"id\":\"main\",\"title\":\"Main crew\",\"description\":null,\"total\":0,\"ready\":0,\"working\":0,\"done\":0,"
      "\"failed\":0},");
}

TEST_F(CrewCmd, RunsNewestFirstWithScopeAndDuration) {
  // Records are appended straight to the ledger, so start and end times can be chosen freely.
  const auto ledger = zelk_loop::RunLedger::at(repo.root());
  auto rec = [&](std::string id, std::int64_t start, std::optional<std::int64_t> end, std::optional<std::string> goal,
                 std::optional<std::string> crew) {
    zelk_loop::RunRecord r;
    r.id = std::move(id);
    r.runner = "local";
    r.started_at = start;
    r.ended_at = end;
    r.goal = std::move(goal);
    r.crew = std::move(crew);
    // The same counts in each record, so the printed lines differ only in id, scope and duration.
    r.attempted = 3;
    r.completed = 2;
    r.failed = 1;
    // ASSERT needs a function that returns void, which this lambda is; a failure leaves the
    // lambda, not the whole test.
    ASSERT_TRUE(ledger.append(r));
  };
  // Both a goal and a crew are set, and the line shows only the goal.
  rec("run-a", 100, 142, "ship", "docs");
  // A run without an end has no duration and shows a dash.
  rec("run-b", 200, std::nullopt, std::nullopt, "docs");
  // The end lies 50 seconds before the start; the duration shows as 0s, not as a negative number.
  rec("run-c", 300, 250, std::nullopt, std::nullopt);
  EXPECT_EQ(run(cc::Runs{}),
            "run-c  whole graph  2 ✓ 1 ✗  ·  3 node(s)  ·  0s  ·  local\n"
            "run-b  crew:docs  2 ✓ 1 ✗  ·  3 node(s)  ·  —  ·  local\n"
            "run-a  goal:ship  2 ✓ 1 ✗  ·  3 node(s)  ·  42s  ·  local\n");
  // The limit counts from the newest, so 2 keeps run-c and run-b.
  EXPECT_EQ(run(cc::Runs{2, false}).find("run-a"), std::string::npos);
  // A limit of 0 still shows the oldest run: it does not mean "show none".
  EXPECT_NE(run(cc::Runs{0, false}).find("run-a"), std::string::npos);
  // The limit applies to JSON as well, and again keeps the newest.
  auto j = zelk::json::parse(run(cc::Runs{1, true}));
  ASSERT_TRUE(j);
  ASSERT_EQ(j->size(), 1u);
  EXPECT_EQ((*j)[0]["id"], "run-c");
}

// ---- planning -----------------------------------------------------------------------

TEST_F(CrewCmd, PlanApplyReadsItsInputAndCountsWhatItWired) {
  const LoopTask a = node("alpha");
  const LoopTask b = node("beta");
  struct Case {
    std::string input;
    std::string out;
  };
  // Empty lists count as nothing to apply, like missing keys. In the edge case one edge is wired
  // and the self-edge is skipped, which leaves two tasks connected. An unknown id in a goal is
  // passed over while the goal still counts. The cases share one graph, and later checks rely on
  // what the last two wrote.
  const std::vector<Case> cases = {
      {"{}", "error: nothing to apply — provide at least one of edges, goals, objectives"},
      {"[1]", "error: nothing to apply — provide at least one of edges, goals, objectives"},
      {"{\"edges\":[],\"goals\":[],\"objectives\":[]}",
       "error: nothing to apply — provide at least one of edges, goals, objectives"},
      {"{oops", "error: plan JSON: "},
      {"\n\n  {\"edges\":[{\"task\":\"" + b.id + "\",\"depends_on\":\"" + a.id + "\"},{\"task\":\"" + a.id +
           "\",\"depends_on\":\"" + a.id + "\"}]}\n\n",
       "✓ wired 1 edge(s) (1 skipped), 2 task(s) connected, 0 goal(s), 0 objective(s)\n"},
      {"{\"goals\":[{\"goal\":\"ship\",\"tasks\":[\"" + a.id + "\",\"nope\"]}]}",
       "✓ wired 0 edge(s), 0 task(s) connected, 1 goal(s), 0 objective(s)\n"},
  };
  for (const auto& c : cases) {
    // Without a file name the plan is read from the input stream.
    const std::string got = run(cc::PlanApply{std::nullopt, false}, c.input);
    // Only the expected length is compared, so the JSON library's own wording after "plan JSON: "
    // is not pinned.
    EXPECT_EQ(got.substr(0, c.out.size()), c.out) << c.input;
  }
  EXPECT_EQ(graph().get(b.id)->depends_on, std::vector<std::string>{a.id});
  // The known task got the tag although its neighbour in the same goal does not exist.
  EXPECT_EQ(graph().get(a.id)->tags, std::vector<std::string>{"goal:ship"});
  // From a file named relative to the directory, with --json.
  repo.write("plan.json", "{\"edges\":[{\"task\":\"" + b.id + "\",\"depends_on\":\"" + a.id + "\"}]}");
  // The edge is already there from the earlier case, yet it counts as wired, not as skipped.
  EXPECT_EQ(run(cc::PlanApply{"plan.json", true}),
            "{\"edges\":1,\"skipped_edges\":0,\"connected\":2,\"goals\":0,\"objectives\":0}\n");
  EXPECT_EQ(graph().get(b.id)->depends_on.size(), 1u) << "an edge is added once";
  // Just the fact of an error is checked, because the rest of the message may depend on the
  // system.
  EXPECT_EQ(run(cc::PlanApply{"missing.json", false}).substr(0, 7), "error: ");

  // The tail is where new work would be attached: here the goal's only step, alpha.
  const std::string targets = run(cc::AttachTargets{});
  EXPECT_EQ(targets, "Goals you can attach new work to:\n\n  ship (1 step)\n      ↳ after alpha\n");
  EXPECT_EQ(run(cc::AttachTargets{true}),
            "[{\"goal\":\"ship\",\"size\":1,\"tail\":[{\"id\":\"" + a.id + "\",\"title\":\"alpha\"}]}]\n");
}

// The flag selects compact output rather than JSON as such; without it the same document comes out
// indented.
TEST_F(CrewCmd, PlanContextIsJsonEitherWay) {
  const std::string pretty = run(cc::PlanContext{false});
  EXPECT_EQ(pretty.rfind("{\n  \"considered\": 0,\n  \"deferred\": 0,\n  \"chunk_count\": 0,\n  \"chunks\": [],\n", 0),
            0u)
      << pretty;
  auto compact = zelk::json::parse(run(cc::PlanContext{true}));
  ASSERT_TRUE(compact);
  // Both are parsed first, so the comparison is about content and ignores whitespace.
  EXPECT_EQ(*compact, *zelk::json::parse(pretty));
  // The context also carries the instruction for its reader, including the command that takes the
  // finished plan.
  EXPECT_NE((*compact)["how_to_apply"].get<std::string>().find("`zelk loop plan-apply`."), std::string::npos);
}

TEST_F(CrewCmd, ReviewFlagsWithCommitEvidence) {
  // The commit message equals the node's title, which is the evidence the review looks for. An
  // empty commit is enough, since no file content is involved.
  repo.git({"commit", "--allow-empty", "-q", "-m", "Add the login page"});
  node("Add the login page");
  const std::string out = run(cc::Review{5, false});
  // Only the heading and the first finding are pinned; what follows may change.
  EXPECT_EQ(
      out.rfind("⚑ 1 task(s) worth a second look before you run them:\n\n  [already done] Add the login page\n", 0), 0u)
      << out;
}

// ---- the graph's root -------------------------------------------------------------------

TEST_F(CrewCmd, ASubdirectoryWorksOnTheRepositorysGraph) {
  const LoopTask a = node("alpha");
  stdfs::create_directories(repo.root() / "src" / "deep");
  // Only the current directory moves; the context's root still names the repository.
  ctx.cwd = repo.root() / "src" / "deep";
  EXPECT_EQ(cc::store_root(ctx), repo.root());
  EXPECT_EQ(run(cc::Ready{}), "READY (1)\n  " + a.short_id() + "  alpha  [submitted] medium\n");
  run(cc::Add{.title = "from below"});
  // Adding from below must not start a second graph in the subdirectory.
  EXPECT_FALSE(stdfs::exists(repo.root() / "src" / ".zelk"));
  EXPECT_EQ(graph().list().size(), 2u);
  // Outside a repository the directory itself holds the graph.
  zelk_test::TempDir plain;
  // ctx.root still points at the repository here, so the result shows that store_root goes by the
  // current directory.
  ctx.cwd = plain.path();
  EXPECT_EQ(cc::store_root(ctx), plain.path());
}

// ---- the cloud mirror of one node -----------------------------------------------------------

TEST_F(CrewCmd, MirrorOneCreatesOnceThenSendsStatus) {
  std::mutex mu;
  std::vector<zelk_test::StubRequest> seen;
  // Captured by reference, so the case can change the server's answer between calls.
  std::string next_id = "row-1";
  zelk_test::StubHttpServer cloud([&](const zelk_test::StubRequest& r) {
    std::lock_guard lock(mu);
    seen.push_back(r);
    if (r.method == "POST") return zelk_test::StubResponse{200, "{\"id\":\"" + next_id + "\"}", {}};
    return zelk_test::StubResponse{200, "{}", {}};
  });
  // The extra slashes must not end up in the request path, as the target check below shows.
  ctx.env["ZELK_CLOUD_URL"] = cloud.origin() + "//";
  ctx.env["ZELK_CLOUD_TOKEN"] = "tok";
  const LoopTask a = node("alpha", "  proof  ");
  ASSERT_TRUE(graph().update(a.id, [](LoopTask& t) -> zelk::Result<void> {
    t.task_kind = "wave";
    // A blank commit id, to show that the two requests treat it differently.
    t.commit_sha = " ";
    return {};
  }));
  // Called directly rather than through run, whose hook only records ids.
  cc::mirror_one(ctx, repo.root(), a.id);
  // The first call creates the row and then sends the status to it. An ASSERT, because the lines
  // below index both requests.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/api/v2/a2a/tasks");
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer tok");
  auto body = zelk::json::parse(seen[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["task_kind"], "wave");
  EXPECT_EQ((*body)["acceptance_criteria"], "proof");
  // The board receives another status for this node than the graph holds; the local word travels
  // in the metadata.
  EXPECT_EQ((*body)["status"], "input-required");
  // The node has no tags of its own, so the crew tag is added on the way out.
  EXPECT_EQ((*body)["tags"], Json::parse("[\"crew:main\"]"));
  // The blank commit id is left out of the new row, while the status request below sends it
  // unchanged.
  EXPECT_FALSE(body->contains("commit_sha"));
  EXPECT_EQ((*body)["metadata"]["local_status"], "submitted");
  EXPECT_EQ(seen[1].method, "PATCH");
  EXPECT_EQ(seen[1].target, "/api/v2/a2a/tasks/row-1");
  auto status = zelk::json::parse(seen[1].body);
  EXPECT_EQ((*status)["result"], Json::parse("{\"commit_sha\":\" \"}"));
  // Recording the row's id is what makes the next call skip the creation.
  EXPECT_EQ(graph().get(a.id)->remote_id, "row-1");
  cc::mirror_one(ctx, repo.root(), a.id);
  EXPECT_EQ(seen.size(), 3u) << "a mirrored node sends its status only";

  // A row id that is no plain id is never recorded nor sent to.
  const LoopTask b = node("beta");
  // Put into a request path, this id would change the path and add a query.
  next_id = "../../x?y=1";
  cc::mirror_one(ctx, repo.root(), b.id);
  // One more request, the POST alone: no status follows, because there is no usable row to
  // address.
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_FALSE(graph().get(b.id)->remote_id);

  // Switched off, or without a token: nothing is sent.
  for (const char* off : {"1", "yes", "false"}) {
    ctx.env["ZELK_NO_CLOUD_MIRROR"] = off;
    cc::mirror_one(ctx, repo.root(), a.id);
  }
  ctx.env["ZELK_NO_CLOUD_MIRROR"] = "0";
  ctx.env.erase("ZELK_CLOUD_TOKEN");
  cc::mirror_one(ctx, repo.root(), a.id);
  // The first node already has a row, so each of the four calls above would have sent a status.
  // The unchanged count shows that none did.
  EXPECT_EQ(seen.size(), 4u);
  // Slash, question mark and blank are dropped, while letters, hyphen and underscore stay.
  EXPECT_EQ(cc::a2a_safe_id("a/b?c d-e_f"), "abcd-e_f");
}

}  // namespace

namespace {

// ---- the cloud bridge's edges --------------------------------------------------------------

class CrewCloudSync : public CrewCmd {
 protected:
  CrewCloudSync()
      : board([this](const zelk_test::StubRequest& r) {
          std::lock_guard lock(mu);
          seen.push_back(r);
          // Replies are read from the fixture when a request arrives, so a case can change them
          // before it runs a verb.
          if (r.method == "GET" && r.target.rfind("/api/v2/a2a/tasks?", 0) == 0) return list_reply;
          if (r.method == "POST") return post_reply;
          // Other requests, such as the PATCH that claims a row, succeed with an empty object.
          return zelk_test::StubResponse{200, "{}", {}};
        }) {
    ctx.env["ZELK_CLOUD_URL"] = board.origin();
    ctx.env["ZELK_CLOUD_TOKEN"] = "tok";
  }

  // Returns a copy taken under the lock, so a case can go through it while the server is free to
  // add more.
  std::vector<zelk_test::StubRequest> requests() {
    std::lock_guard lock(mu);
    return seen;
  }

  std::mutex mu;
  std::vector<zelk_test::StubRequest> seen;
  zelk_test::StubResponse list_reply{200, "{\"tasks\":[]}", {}};
  // By default the board accepts an offer but names no row.
  zelk_test::StubResponse post_reply{200, "{}", {}};
  // Declared last on purpose: its handler uses the members above, so they must exist before the
  // server starts and outlive it when the fixture is destroyed.
  zelk_test::StubHttpServer board;
};

TEST_F(CrewCloudSync, RowsBecomeNodesAsTheBoardGivesThem) {
  const std::string long_line(130, 'x');
  // Ten characters over the 120 that a title keeps.
  list_reply.body =
      "{\"tasks\":[{\"id\":\"long\",\"input_text\":\"" + long_line +
      "\\r\\nsecond\"},{\"id\":\"bare\",\"agent_kind\":\"a2a:a2a:\"},{\"id\":5},{\"input_text\":\"no id\"},"
      "{\"id\":\"p\",\"task_kind\":\"plan\"}]}";
  // Two of the five rows are taken. The others have a number as id, no id at all, or the kind
  // "plan".
  EXPECT_EQ(run(cc::CloudSync{.pull = true, .agent = "gemini"}), "☁ cloud pulled 2 (org-wide)\n");
  const auto nodes = graph().list();
  ASSERT_EQ(nodes.size(), 2u);
  std::map<std::string, LoopTask> by_row;
  for (const auto& n : nodes) by_row[*n.remote_id] = n;
  // The title is the first line of the input, without its carriage return, cut to 120 characters.
  EXPECT_EQ(by_row["long"].title, long_line.substr(0, 120));
  EXPECT_EQ(by_row["long"].agent_kind, "gemini");
  // A row without input text gets a placeholder title.
  EXPECT_EQ(by_row["bare"].title, "(cloud task)");
  EXPECT_EQ(by_row["bare"].agent_kind, "gemini") << "only a2a: prefixes: the --agent value";
  EXPECT_EQ(by_row["bare"].status, "submitted");
  const auto all = requests();
  ASSERT_EQ(all.size(), 3u) << "the list, then one claim per pulled row";
  EXPECT_EQ(all[0].target, "/api/v2/a2a/tasks?status=submitted&limit=50") << "no repo outside a scope";
  EXPECT_EQ(all[1].method, "PATCH");
  // The claim marks the row as working on the board, while the new local node stays submitted and
  // can be picked up.
  EXPECT_EQ(all[1].body, "{\"status\":\"working\"}");
  // Pulled again, nothing is new.
  EXPECT_EQ(run(cc::CloudSync{.pull = true, .agent = "gemini"}), "☁ cloud pulled 0 (org-wide)\n");
  EXPECT_EQ(graph().list().size(), 2u);
}

TEST_F(CrewCloudSync, OffersCarryTheirKindAndAFailedListStillOffers) {
  repo.git({"commit", "-q", "--allow-empty", "-m", "init"});  // on branch main, which the offer names
  const LoopTask stub = node("stub node", std::nullopt);
  ASSERT_TRUE(graph().update(stub.id, [](LoopTask& t) -> zelk::Result<void> {
    // The alias counts as a cloud place, so this node is offered.
    t.place = "box";
    return {};
  }));
  const LoopTask done = node("done node");
  ASSERT_TRUE(graph().update(done.id, [](LoopTask& t) -> zelk::Result<void> {
    t.place = "cloud";
    // A finished node is not offered, even with a cloud place.
    t.status = "completed";
    return {};
  }));
  list_reply = {500, "{\"error\":\"down\"}", {}};
  // Neither pull nor push is set, so both directions run.
  const std::string out = run(cc::CloudSync{.repo = "acme/widgets"});
  // A failed pull becomes a note in a successful result; otherwise the output would begin with
  // "error: ".
  EXPECT_EQ(out.rfind("☁ cloud could not read the board · pushed 0 (acme/widgets)\n  ! pull: HTTP 500", 0), 0u) << out;
  EXPECT_NE(out.find("  ! offer " + stub.short_id() + ": the board accepted it but returned no id\n"),
            std::string::npos)
      << out;
  const auto all = requests();
  ASSERT_EQ(all.size(), 2u) << "the list, then the offer of the live cloud node only";
  auto body = zelk::json::parse(all[1].body);
  ASSERT_TRUE(body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : body->items()) keys.push_back(k);
  // Compared as a vector, so the order of the keys counts too.
  EXPECT_EQ(keys, (std::vector<std::string>{"agent_kind", "input", "repo", "task_kind", "branch"}));
  // Created as a task but without acceptance, the node is offered as a subtask.
  EXPECT_EQ((*body)["task_kind"], "subtask");
  // Neither the node nor the verb names an agent, so this is the default.
  EXPECT_EQ((*body)["agent_kind"], "claude");
  EXPECT_EQ((*body)["branch"], "main");
  // Without a row id nothing is recorded, so the next run offers the node again.
  EXPECT_FALSE(graph().get(stub.id)->remote_id);

  // JSON: the keys in order, the failure kept.
  post_reply = {200, "{\"id\":\"row-9\"}", {}};
  auto j = zelk::json::parse(run(cc::CloudSync{.repo = "acme/widgets", .json = true}));
  ASSERT_TRUE(j);
  // The list still answers 500 here, and the offer goes through all the same.
  EXPECT_TRUE((*j)["pull_error"].is_string());
  EXPECT_EQ((*j)["offered"], 1);
  EXPECT_EQ(graph().get(stub.id)->remote_id, "row-9");
  // Push alone reads no list and offers nothing more.
  const std::size_t before = requests().size();
  // The node has its row by now and the other one is finished, so nothing is left to send.
  EXPECT_EQ(run(cc::CloudSync{.push = true}), "☁ cloud pushed 0 (org-wide)\n");
  EXPECT_EQ(requests().size(), before);
}

}  // namespace

namespace {

TEST_F(CrewCmd, TitlesNeverSteerTheTerminal) {
  // Stored through the library with raw control bytes in the title and the acceptance, as a file
  // from another checkout could bring them.
  auto t = graph().create("evil\x1b]52;c;cGF3bmVk\x07 title", "x", "medium", "task", {}, "ok\x1b[2J", std::nullopt, {});
  ASSERT_TRUE(t);
  const std::string ready = run(cc::Ready{});
  // Show prints the acceptance as well, a second path from stored text to the terminal.
  const std::string shown = run(cc::Show{t->id, false});
  for (const std::string& out : {ready, shown}) {
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
  }
  // Each control byte turns into one U+FFFD. The rest of the sequence stays as plain text, which
  // does nothing without the escape byte in front.
  EXPECT_NE(ready.find("evil\xEF\xBF\xBD]52;c;cGF3bmVk\xEF\xBF\xBD title"), std::string::npos) << ready;
  // JSON keeps the bytes as stored, escaped by the writer.
  EXPECT_NE(run(cc::Ready{true}).find("evil\\u001b]52"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(CrewCmd, ShowPrintsEveryDetailItHas) {
  const LoopTask a = node("alpha", "proof");
  ASSERT_TRUE(graph().update(a.id, [](LoopTask& t) -> zelk::Result<void> {
    t.agent_kind = "codex";
    t.commit_sha = "abc123";
    t.error_message = "it broke";
    return {};
  }));
  // The claim gives the node its lease and moves it to working, which is the status shown below.
  auto claimed = graph().claim(a.id, "crew:w1", 60);
  ASSERT_TRUE(claimed) << claimed.error().message;
  const std::string out = run(cc::Show{a.short_id(), false});
  // The details follow a fixed order after the node line. The expiry comes from the claim's own
  // result, so the text does not depend on how often the clock was read. The stored error shows
  // although the node is working.
  EXPECT_EQ(out, "  " + a.short_id() + "  alpha  [working] medium\n       accept: proof\n       agent: codex\n"
                     "       commit: abc123\n       lease: held by crew:w1 until " +
                     std::to_string(claimed->lease->expires_at) + "\n       error: it broke\n");
  auto j = zelk::json::parse(run(cc::Show{a.id, true}));
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["lease"]["holder"], "crew:w1");
  // A final status drops the lease with its file.
  EXPECT_EQ(run(cc::Set{a.id, "failed", false}), a.short_id() + " → failed\n");
  // The lease lives in a file of its own beside the node's, so ending the task has to remove it
  // there too.
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk" / "a2a" / (a.id + ".lease.json")));
}

}  // namespace
