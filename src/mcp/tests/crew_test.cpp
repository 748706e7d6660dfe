/*
 * Exercises the crew tools end to end: a test builds a temporary repository, sends `tools/call`
 * requests through `handle_request`, and checks the reply as well as the task graph stored in the
 * repository. Leases tie the steps together: a claim gives a node to a holder named after the
 * `agent` argument or the context's pid, a report renews that lease, and complete or fail ends it.
 * Direct graph calls open the same repository beside the server, so they see what the tools really
 * stored. The later tests strain the lease rules with two threads, a clock moved by hand and a
 * forked second process.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "mcp/server.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"
#include "zelk_loop/loop.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::Json;
using namespace zelk::mcp;

struct Crew {
  zelk_test::GitRepo repo;
  McpContext ctx;
  Crew() {
    ctx.cwd = repo.root();
    // The fixed pid makes the default holder predictable: a claim without an `agent` is held by
    // "crew:mcp:4242".
    ctx.pid = 4242;
    ctx.err_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
  // Opens the graph anew on each call, with the repo context's default clock and not `ctx.clock`.
  // A clock a test puts in the context therefore moves the server's time but not the time these
  // direct calls see.
  zelk_loop::LoopGraph graph() const { return zelk_loop::LoopGraph::at(repo.root(), zelk::repo::Context{}.clock); }
  // Creates a task and returns its id. A failure is recorded but does not stop the test, since a
  // fatal gtest assertion cannot be used in a function that returns a value; the caller then gets
  // an empty id.
  std::string add(std::string title, std::string kind = "subtask", std::vector<std::string> deps = {}) {
    auto t = graph().create(title, "do " + title, "medium", kind, deps, std::nullopt, std::nullopt, {});
    EXPECT_TRUE(t) << (t ? "" : t.error().message);
    return t ? t->id : "";
  }
};

struct Reply {
  bool error;
  Json body;  // the parsed text, or the text itself when it is not JSON
};

// Hands the request straight to the server with no transport between. Refusals in plain text do
// not parse and arrive as a JSON string, so they can be compared with a literal; a refusal that
// carries the crew board parses to an object. Check `error`, not the shape of the body, to tell
// success from failure.
Reply call(McpServer& server, std::string tool, Json args = Json::object()) {
  RpcRequest r{"2.0", "tools/call", Json(1), Json{{"name", std::move(tool)}, {"arguments", std::move(args)}}};
  Json result = server.handle_request(r)["result"];
  std::string text = result["content"][0]["text"];
  auto parsed = zelk::json::parse(text);
  return Reply{result.value("isError", false), parsed ? *parsed : Json(text)};
}

TEST(McpCrew, FreshRepositoryListAndStatus) {
  Crew f;
  McpServer server(f.ctx);
  Reply list = call(server, "zelk_crew_list");
  ASSERT_FALSE(list.error);
  // Comparing the dumped text pins the order of the keys as well as their values. The main crew is
  // listed although nothing has registered it.
  EXPECT_EQ(zelk::json::dump(list.body["result"]),
            R"({"crews":[{"id":"main","title":"Main crew","description":null,"created_at":0,"counts":{"total":0,)"
            R"("ready":0,"working":0,"blocked":0,"paused":0,"done":0,"failed":0},"goals":[],"unregistered":false}]})");
  // A number where a crew name belongs is no error: the call still succeeds. Here `crews` is
  // empty, although the list tool above shows the main crew.
  Reply status = call(server, "zelk_crew_status", Json{{"crew", 5}});
  EXPECT_EQ(zelk::json::dump(status.body),
            R"({"ok":true,"headline":"Crew status","result":{},"crew":{"counts":{"ready":0,"planned":0,)"
            R"("unrunnable":0,"working":0,"blocked":0,"paused":0,"done":0,"failed":0},"working":[],)"
            R"("just_landed":[],"next_up":[],"goals":[],"crews":[]}})");
  Reply ready = call(server, "zelk_crew_ready");
  EXPECT_EQ(ready.body["headline"], "Nothing ready right now — everything is blocked, in flight, or done.");
}

// Each step builds on the state the one before left, so the order counts. Beta depends on alpha:
// it is blocked until alpha completes, and only then can it be claimed and failed.
TEST(McpCrew, ClaimReportCompleteFailOfferSpawn) {
  Crew f;
  McpServer server(f.ctx);
  std::string a = f.add("alpha");
  std::string b = f.add("beta", "subtask", {a});
  Reply ready = call(server, "zelk_crew_ready");
  ASSERT_EQ(ready.body["result"]["ready"].size(), 1u);
  EXPECT_EQ(ready.body["result"]["ready"][0]["id"], a);
  EXPECT_EQ(ready.body["crew"]["counts"]["blocked"], 1);

  EXPECT_EQ(call(server, "zelk_crew_claim").body, "`id` is required — the node id from zelk_crew_ready.");
  Reply claim = call(server, "zelk_crew_claim", Json{{"id", a}, {"lease_secs", 600}});
  ASSERT_FALSE(claim.error) << claim.body;
  EXPECT_EQ(claim.body["result"]["holder"], "crew:mcp:4242");
  EXPECT_EQ(claim.body["result"]["lease_secs"], 600);
  EXPECT_EQ(claim.body["result"]["claimed"]["status"], "working");
  EXPECT_EQ(claim.body["crew"]["working"][0]["holder"], "crew:mcp:4242");
  // The same server renews; another holder is refused while the lease runs.
  EXPECT_FALSE(call(server, "zelk_crew_claim", Json{{"id", a}}).error);
  // A named agent replaces the pid-based holder, so this counts as somebody else. The refusal is
  // still a JSON object with the crew board, unlike the plain text of a missing argument.
  Reply other = call(server, "zelk_crew_claim", Json{{"id", a}, {"agent", "other"}});
  EXPECT_TRUE(other.error);
  EXPECT_FALSE(other.body["ok"]);
  EXPECT_NE(other.body["headline"].get<std::string>().find("is leased by crew:mcp:4242"), std::string::npos);
  EXPECT_TRUE(other.body.contains("crew"));
  Reply beat = call(server, "zelk_crew_report", Json{{"id", a}, {"note", "half way"}, {"lease_secs", "9"}});
  ASSERT_FALSE(beat.error) << beat.body;
  EXPECT_EQ(beat.body["result"]["note"], "half way");
  // The string "9" is not converted to a number. The lease falls back to 1800 seconds, whereas the
  // number 600 was taken as given in the claim above.
  EXPECT_EQ(beat.body["result"]["lease_secs"], 1800);

  Reply done = call(server, "zelk_crew_complete", Json{{"id", a}, {"commit", "0123456789abcdef"}});
  ASSERT_FALSE(done.error) << done.body;
  EXPECT_EQ(done.body["crew"]["just_landed"][0]["commit"], "0123456789abcdef");
  EXPECT_EQ(done.body["crew"]["next_up"][0]["id"], b);

  // Beta has not been claimed yet, but the answer is about the missing reason: arguments are
  // checked before the lease.
  EXPECT_EQ(call(server, "zelk_crew_fail", Json{{"id", b}}).body,
            "`reason` is required — say what blocked it, honestly.");
  ASSERT_FALSE(call(server, "zelk_crew_claim", Json{{"id", b}}).error);
  Reply failed = call(server, "zelk_crew_fail", Json{{"id", b}, {"reason", "blocked upstream"}});
  ASSERT_FALSE(failed.error) << failed.body;
  EXPECT_EQ(failed.body["crew"]["counts"]["failed"], 1);
  EXPECT_TRUE(call(server, "zelk_crew_complete", Json{{"id", "nope"}}).body.get<std::string>().starts_with(
      "Couldn't complete nope: "));

  // A planned task is queued by offer; a plan node is refused by the gate.
  auto planned = f.graph().create("gamma", "g", "high", "subtask", {}, std::nullopt, std::nullopt, {});
  ASSERT_TRUE(planned);
  // A new task starts out as "submitted", so it is set to "planned" by hand to give the offer
  // something to queue.
  ASSERT_TRUE(f.graph().set_status(planned->id, "planned"));
  Reply offered = call(server, "zelk_crew_offer", Json{{"id", planned->id}});
  ASSERT_FALSE(offered.error) << offered.body;
  EXPECT_EQ(offered.body["result"]["offered"]["status"], "submitted");

  // Of the three entries one moves and only one error is reported, so a bad entry neither stops
  // the good one nor necessarily gets an error of its own.
  Reply spawn = call(server, "zelk_crew_spawn",
                     Json{{"title", "Perf Crew"}, {"task_ids", Json::array({"missing", 7, planned->id})}});
  ASSERT_FALSE(spawn.error) << spawn.body;
  EXPECT_EQ(spawn.body["result"]["crew"]["id"], "perf-crew");
  EXPECT_EQ(spawn.body["result"]["moved"], Json::array({planned->id}));
  EXPECT_EQ(spawn.body["result"]["move_errors"].size(), 1u);
  EXPECT_EQ(spawn.body["headline"],
            "Crew 'Perf Crew' ready with 1 task(s) moved in. Run it in parallel with `zelk loop run --crew perf-crew`, "
            "or drain it over MCP via zelk_crew_ready (crew: \"perf-crew\").");
  // Alpha is done and beta has failed, which leaves gamma, offered above, as the one ready task.
  EXPECT_EQ(spawn.body["crew"]["counts"]["ready"], 1);
  // The crew id comes from the title in lower case with the outer dashes dropped, so "-- MAIN --"
  // lands on the existing main crew. That is why the list below has two crews and not three.
  Reply main = call(server, "zelk_crew_spawn", Json{{"title", "-- MAIN --"}});
  EXPECT_EQ(main.body["result"]["crew"]["id"], "main");
  Reply list = call(server, "zelk_crew_list");
  ASSERT_EQ(list.body["result"]["crews"].size(), 2u);
  EXPECT_EQ(list.body["result"]["crews"][1]["id"], "perf-crew");
}

TEST(McpCrew, ListMarksUnregisteredCrewsAndSpawnKeepsAnUnreadableRegistry) {
  Crew f;
  McpServer server(f.ctx);
  std::string a = f.add("alpha");
  // Writes a crew id on the task without touching the registry, which leaves "ghost" known only
  // through its task.
  ASSERT_TRUE(f.graph().set_crew(a, "ghost"));
  ASSERT_FALSE(call(server, "zelk_crew_spawn", Json{{"title", "Perf Crew"}}).error);
  Reply list = call(server, "zelk_crew_list");
  // The order is the main crew, then registered ones, then those found only on tasks. An
  // unregistered crew has no title of its own, so its id stands in for one.
  ASSERT_EQ(list.body["result"]["crews"].size(), 3u) << list.body;
  EXPECT_EQ(zelk::json::dump(list.body["result"]["crews"][2]),
            R"({"id":"ghost","title":"ghost","description":null,"created_at":0,"counts":{"total":1,"ready":1,)"
            R"("working":0,"blocked":0,"paused":0,"done":0,"failed":0},"goals":[],"unregistered":true})");
  EXPECT_EQ(list.body["result"]["crews"][1]["unregistered"], false);

  // A registry that no longer reads is refused, not replaced by the new crew alone.
  const auto registry = f.repo.root() / ".zelk" / "crew" / "crews.json";
  // The array is never closed, so the file is not valid JSON, as after a write cut short.
  zelk_test::write_text(registry, "[{\"id\": \"perf-crew\"");
  Reply spawn = call(server, "zelk_crew_spawn", Json{{"title", "Other"}});
  EXPECT_TRUE(spawn.error);
  EXPECT_TRUE(spawn.body.get<std::string>().starts_with("Couldn't spawn crew: crew registry ")) << spawn.body;
  EXPECT_EQ(zelk_test::read_text(registry), "[{\"id\": \"perf-crew\"");
}

TEST(McpCrew, TwoServersClaimingOneNodeGetOneLease) {
  // Which claim wins depends on scheduling, so the race is run ten times, each time on a fresh
  // repository.
  for (int round = 0; round < 10; ++round) {
    Crew f;
    std::string id = f.add("contended");
    McpContext c1 = f.ctx, c2 = f.ctx;
    // The pids must differ because the holder's name comes from them. With equal pids the second
    // claim would be a renewal, and both would succeed.
    c1.pid = 1001;
    c2.pid = 1002;
    McpServer s1(c1), s2(c2);
    Reply r1, r2;
    std::thread t1([&] { r1 = call(s1, "zelk_crew_claim", Json{{"id", id}}); });
    std::thread t2([&] { r2 = call(s2, "zelk_crew_claim", Json{{"id", id}}); });
    t1.join();
    t2.join();
    // Exactly one of the two claims may fail; two grants or two refusals both make the flags
    // equal.
    EXPECT_NE(r1.error, r2.error) << r1.body << r2.body;
    auto task = f.graph().get(id);
    ASSERT_TRUE(task && task->lease);
    // The winner's reply must agree with the stored lease: if the first server was refused, the
    // holder has to be 1002.
    EXPECT_EQ(task->lease->holder, r1.error ? "crew:mcp:1002" : "crew:mcp:1001");
  }
}

// A clock that stands still until the test moves it.
struct ManualClock {
  // Shared with the functions `clock()` returns, so `advance` reaches every copy of them, and they
  // stay valid even if this object goes first.
  std::shared_ptr<std::atomic<std::int64_t>> secs = std::make_shared<std::atomic<std::int64_t>>(1'700'000'000);
  std::function<std::chrono::system_clock::time_point()> clock() const {
    return [s = secs] { return std::chrono::system_clock::time_point(std::chrono::seconds(s->load())); };
  }
  void advance(std::int64_t by) { secs->fetch_add(by); }
};

// Completing or failing a node is for the holder of its lease, while it works it.
TEST(McpCrew, CompleteAndFailActOnlyForTheHolderOfAWorkingNode) {
  // One closing tool: its arguments apart from `id` and `agent`, how its refusal starts, and the
  // status a closed node ends in.
  struct Case {
    const char* tool;
    Json args;
    const char* refusal;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"zelk_crew_complete", Json{{"commit", "abc"}}, "Couldn't complete ", "completed"},
      {"zelk_crew_fail", Json{{"reason", "stuck"}}, "Couldn't fail ", "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    Crew f;
    McpServer server(f.ctx);
    std::string open = f.add("open");
    std::string held = f.add("held");
    ASSERT_FALSE(call(server, "zelk_crew_claim", Json{{"id", held}, {"agent", "owner"}}).error);
    // Works on a copy of the case's arguments, so no call inherits an id or agent from the last.
    // Without an agent the server's own holder, "crew:mcp:4242", is the one asking.
    auto with = [&](const std::string& id, std::optional<std::string> agent) {
      Json a = c.args;
      a["id"] = id;
      if (agent) a["agent"] = *agent;
      return call(server, c.tool, a);
    };
    // Another agent, and the server's own holder, are refused; the node stays the owner's.
    for (const auto& other : {std::optional<std::string>("intruder"), std::optional<std::string>()}) {
      Reply r = with(held, other);
      ASSERT_TRUE(r.error) << r.body;
      // The id appears twice, first in the tool's own prefix and then in the reason given for the
      // refusal.
      EXPECT_EQ(r.body.get<std::string>(),
                fmt::format("{}{}: {} is now leased by crew:owner \u2014 this runner's lease was lost", c.refusal,
                            held, held));
    }
    auto task = f.graph().get(held);
    EXPECT_EQ(task->status, "working");
    ASSERT_TRUE(task->lease);
    EXPECT_EQ(task->lease->holder, "crew:owner");
    // A node nobody works is not closed by whoever asks.
    Reply unclaimed = with(open, std::nullopt);
    ASSERT_TRUE(unclaimed.error);
    EXPECT_NE(unclaimed.body.get<std::string>().find("is submitted"), std::string::npos) << unclaimed.body;
    EXPECT_EQ(f.graph().get(open)->status, "submitted");

    Reply mine = with(held, "owner");
    ASSERT_FALSE(mine.error) << mine.body;
    EXPECT_EQ(f.graph().get(held)->status, c.status);
    // Closing the node also removes the lease, so no holder is left who could act on it.
    EXPECT_FALSE(f.graph().get(held)->lease);
    // Once closed, it is closed: the owner cannot close it again either.
    EXPECT_TRUE(with(held, "owner").error);
  }
}

// A heartbeat renews the caller's own lease; one whose lease lapsed and was
// reclaimed or taken over is told, and does not quietly take the node back.
TEST(McpCrew, HeartbeatAfterTheLeaseLapsedAndWasTakenTellsTheRunner) {
  Crew f;
  ManualClock clock;
  // Set before the server is built from this context, so that its leases are timed by the manual
  // clock.
  f.ctx.clock = clock.clock();
  McpServer server(f.ctx);
  std::string id = f.add("long job");
  auto beat = [&](const char* agent) {
    return call(server, "zelk_crew_report", Json{{"id", id}, {"agent", agent}, {"lease_secs", 60}});
  };
  ASSERT_FALSE(call(server, "zelk_crew_claim", Json{{"id", id}, {"agent", "a"}, {"lease_secs", 60}}).error);
  Reply renewed = beat("a");
  ASSERT_FALSE(renewed.error) << renewed.body;
  // A renewal counts from now and does not add to what is left: with the clock still at
  // 1,700,000,000 the lease ends at 1,700,000,060, not 120 seconds out.
  EXPECT_EQ(f.graph().get(id)->lease->expires_at, clock.secs->load() + 60);

  // A's lease lapses, B takes the node over, and B's lease lapses in turn.
  clock.advance(61);
  // The first lease ended 60 seconds after the start and the clock now stands at 61, so a working
  // node may be claimed by another agent.
  ASSERT_FALSE(call(server, "zelk_crew_claim", Json{{"id", id}, {"agent", "b"}, {"lease_secs", 60}}).error);
  clock.advance(61);
  // B's lease began at 61 and ended at 121; the clock is now at 122. Even with that lease expired,
  // A is refused, because a report goes by who holds the lease and not by whether it still runs.
  Reply late = beat("a");
  ASSERT_TRUE(late.error) << late.body;
  EXPECT_EQ(late.body.get<std::string>(),
            fmt::format("Couldn't refresh {}: {} is now leased by crew:b \u2014 this runner's lease was lost. If "
                        "another agent took it, re-claim a fresh node from zelk_crew_ready.",
                        id, id));
  EXPECT_EQ(f.graph().get(id)->lease->holder, "crew:b");

  // Reclaimed as stale: the node is back in the queue and its former runner hears so.
  ASSERT_EQ(f.graph().reclaim_stale(), std::vector<std::string>{id});
  // With no lease left the message names the node's status instead of a new holder. The former
  // holder has to claim again.
  Reply reclaimed = beat("b");
  ASSERT_TRUE(reclaimed.error);
  EXPECT_NE(reclaimed.body.get<std::string>().find(id + " is submitted \u2014 the lease was lost"), std::string::npos)
      << reclaimed.body;
  EXPECT_EQ(f.graph().get(id)->status, "submitted");
  EXPECT_FALSE(f.graph().get(id)->lease);
}

// Two server processes on one repository: one claims every node while the
// other moves the same node into a crew as its claim starts, and offers a
// planned companion of every fourth one. Every claim granted still holds its
// node afterwards, and every move and offer stands.
TEST(McpCrew, ClaimsInOneServerRacingCrewMovesInAnotherAreNeverLost) {
  constexpr int kNodes = 200;
  // Nodes 0, 4, 8 and so on get a planned companion, 50 in all; the companion of node `i` is
  // `planned[i / kEvery]`, so node 8 has `planned[2]`.
  constexpr int kEvery = 4;
  Crew f;
  std::vector<std::string> nodes, planned;
  for (int i = 0; i < kNodes; ++i) {
    nodes.push_back(f.add(fmt::format("node {}", i)));
    if (i % kEvery) continue;
    auto p = f.graph().create(fmt::format("planned {}", i), "later", "low", "subtask", {}, std::nullopt, std::nullopt,
                              {});
    ASSERT_TRUE(p);
    ASSERT_TRUE(f.graph().set_status(p->id, "planned"));
    planned.push_back(p->id);
  }
  int starting[2];  // the index of each claim as it starts; end of file after the last
  ASSERT_EQ(::pipe(starting), 0);
  // A real second process, so no lock or cache held in memory can coordinate the two servers. The
  // child leaves by `_exit` and so does not return into the test or run the fixture's destructors
  // while the parent still uses the repository.
  pid_t mover = ::fork();
  // The child must first close its copy of the write end; while it held one open, its own read
  // would never see end of file. Its exit code tells what went wrong: 3 for a move, 4 for an
  // offer, 5 for a wrong number of moves.
  if (mover == 0) {
    ::close(starting[1]);
    McpContext ctx = f.ctx;
    ctx.pid = 2002;
    McpServer server(ctx);
    int moves = 0;
    for (int i; ::read(starting[0], &i, sizeof i) == sizeof i; ++moves) {
      Json ids = Json::array({nodes[i]});
      if (i % kEvery == 0) ids.push_back(planned[i / kEvery]);
      Reply r = call(server, "zelk_crew_spawn", Json{{"title", "Race Crew"}, {"task_ids", ids}});
      // `moved` must equal the whole request, in order, so a partly successful move fails too.
      if (r.error || r.body["result"]["moved"] != ids) ::_exit(3);
      if (i % kEvery == 0 && call(server, "zelk_crew_offer", Json{{"id", planned[i / kEvery]}}).error) ::_exit(4);
    }
    ::_exit(moves == kNodes ? 0 : 5);
  }
  ::close(starting[0]);
  McpContext ctx = f.ctx;
  ctx.pid = 1001;
  McpServer claimer(ctx);
  std::vector<bool> granted;
  for (int i = 0; i < kNodes; ++i) {
    // Sent just before the claim, so the child's move of the same node overlaps with it. Waiting
    // for the child here would remove the race.
    ASSERT_EQ(::write(starting[1], &i, sizeof i), static_cast<ssize_t>(sizeof i));
    granted.push_back(!call(claimer, "zelk_crew_claim", Json{{"id", nodes[i]}}).error);
  }
  ::close(starting[1]);
  int status = 0;
  // The closed pipe ends the child's loop. Waiting for its exit means all moves and offers are
  // finished before the graph is checked.
  ASSERT_EQ(::waitpid(mover, &status, 0), mover);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  int lost = 0, grants = 0;
  for (int i = 0; i < kNodes; ++i) {
    auto node = f.graph().get(nodes[i]);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->crew_id, "race-crew") << "a crew move was lost";
    if (granted[i]) {
      ++grants;
      // A grant is lost when the stored node no longer shows this server's lease, as would happen
      // if a move wrote back a copy read before the claim.
      if (!(node->status == "working" && node->lease && node->lease->holder == "crew:mcp:1001")) ++lost;
    }
  }
  for (const auto& id : planned) {
    auto p = f.graph().get(id);
    EXPECT_EQ(p->status, "submitted") << "an offer was lost: " << id;
    EXPECT_EQ(p->crew_id, "race-crew");
  }
  EXPECT_EQ(grants, kNodes) << "nothing else claims, so every claim is granted";
  EXPECT_EQ(lost, 0) << "granted claims lost";
}

}  // namespace
