// Live collaboration: workers started, watched and stopped through the page's
// commands, with a stand-in `zelk live start`; presence from a loopback cloud.

#include "cmd_zelk/live.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <future>
#include <set>

#include <gtest/gtest.h>

#include "dispatch/bodies.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelkrun/zelkrun_support.hpp"

namespace zelk_shell {
namespace {

// Blocks until the child has ended, leaving it for the registry to reap.
void await_end(pid_t pid) {
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0) << pid;
}

// True when the process is gone and reaped.
bool dead(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A stand-in worker that says it is up by writing to the FIFO bin/ready
// (blocking until the test reads), then runs until it is killed.
class ShellLive : public ZelkRun {
 protected:
  ShellLive() {
    services.state.put(registry);
    ::mkfifo((bin / "ready").c_str(), 0644);
  }
  std::string up() const { return "echo up > '" + (bin / "ready").string() + "'; exec sleep 600"; }
  // Returns once a worker has logged its call and reached its body.
  void await_up() {
    auto read = std::async(std::launch::async, [this] { return slurp(bin / "ready"); });
    if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) std::abort();
    EXPECT_EQ(read.get(), "up\n");
  }
  Json start(bool collab = false) { return ok("zelk_live_start", {{"repoRoot", root_text()}, {"collab", collab}}); }
  Json status() { return ok("zelk_live_status", {{"repoRoot", root_text()}}); }
  Json stop() { return ok("zelk_live_stop", {{"repoRoot", root_text()}}); }
  std::string root_text() const { return repo.root().string(); }

  std::shared_ptr<live::Registry> registry = std::make_shared<live::Registry>();
};

const Json kStopped = Json::parse(R"({"running":false,"pid":null,"started_at":null,"exit_code":null,"last_error":null})");

TEST_F(ShellLive, AWorkerRunsOncePerRepositoryUntilStopped) {
  stub(up());
  Json first = start(true);
  await_up();
  ASSERT_EQ(first["running"], true) << first.dump();
  EXPECT_EQ(first["started_at"], clock_secs);
  EXPECT_EQ(first["exit_code"], nullptr);
  const auto pid = first["pid"].get<pid_t>();
  clock_secs += 100;
  EXPECT_EQ(start(false), first);  // the first worker's pid and start, nothing new started
  EXPECT_EQ(status(), first);
  EXPECT_EQ(calls(), "live|start|--collab\n");

  // Starts that race for one repository still leave one worker.
  EXPECT_EQ(stop(), kStopped);
  stdfs::remove(bin / "calls");
  std::vector<std::future<Json>> racing;
  for (int i = 0; i < 4; ++i) racing.push_back(std::async(std::launch::async, [this] { return start(); }));
  std::set<Json> pids;
  for (auto& f : racing) pids.insert(f.get()["pid"]);
  EXPECT_EQ(pids.size(), 1u);
  await_up();
  EXPECT_EQ(calls(), "live|start\n");
  const auto raced = pids.begin()->get<pid_t>();

  spit(repo.root() / ".zelk" / "live" / "crdt_enabled", "1");
  EXPECT_EQ(stop(), kStopped);
  EXPECT_TRUE(dead(pid));
  EXPECT_TRUE(dead(raced));
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk" / "live" / "crdt_enabled"));
  EXPECT_EQ(status(), kStopped);
  // Stopping what never ran, or a path that is not there, still succeeds.
  EXPECT_EQ(ok("zelk_live_stop", {{"repoRoot", (repo.root() / "nope").string()}}), kStopped);
  EXPECT_EQ(err("zelk_live_start", {{"repoRoot", (repo.root() / "nope").string()}, {"collab", false}}),
            "repo root does not exist: " + (repo.root() / "nope").string());
  EXPECT_TRUE(err("zelk_live_start", {{"repoRoot", root_text()}}).starts_with("invalid args `collab`"));
}

TEST_F(ShellLive, AnEndedWorkerIsReportedUntilTheNextStartOrStop) {
  struct Case {
    std::string body;
    bool kill_it;
    Json exit_code, last_error;
  };
  const Case cases[] = {
      {"for i in 1 2 3 4 5 6; do echo \"line $i\" >&2; done; exit 3", false, 3, "line 3\nline 4\nline 5\nline 6"},
      {"exit 1", false, 1, "zelk live exited unexpectedly (code 1)"},
      {"exec sleep 600", true, nullptr, "zelk live exited unexpectedly (killed by signal)"},
      // A helper the worker left behind holds its pipes open: the report
      // still comes at once, and the helper goes with the worker's group.
      {"flock '" + (bin / "held").string() + "' sleep 600 & echo bye >&2; exit 2", false, 2, "bye"},
  };
  spit(bin / "held", "");
  for (const Case& c : cases) {
    stub(c.body);
    const auto pid = start()["pid"].get<pid_t>();
    if (c.kill_it) ::kill(pid, SIGKILL);
    await_end(pid);
    const Json ended = {{"running", false}, {"pid", nullptr}, {"started_at", nullptr}, {"exit_code", c.exit_code},
                        {"last_error", c.last_error}};
    EXPECT_EQ(status(), ended) << c.body;
    EXPECT_EQ(status(), ended) << c.body;  // reading it keeps it
    EXPECT_EQ(stop(), kStopped);
    EXPECT_EQ(status(), kStopped) << c.body;
  }
  EXPECT_TRUE(lock_frees(bin / "held"));

  // A worker that cannot be started leaves no entry and keeps the last exit.
  stub("exit 6");
  await_end(start()["pid"].get<pid_t>());
  use_zelk(bin / "missing");
  EXPECT_TRUE(err("zelk_live_start", {{"repoRoot", root_text()}, {"collab", false}}).starts_with("failed to spawn zelk live: "));
  EXPECT_EQ(status()["exit_code"], 6);
  use_zelk(bin / "zelk");

  // A start after a crash replaces the worker and forgets the crash.
  stub("exit 4");
  await_end(start()["pid"].get<pid_t>());
  stub("exec sleep 600");
  Json again = start();
  EXPECT_EQ(again["running"], true);
  EXPECT_EQ(status(), again);
}

TEST_F(ShellLive, TheTailKeepsTheLatestFiftyLinesAndTheRegistryEndsItsWorkersWithIt) {
  live::Tail tail;
  for (int i = 0; i < 60; ++i) tail.push("l" + std::to_string(i));
  const auto lines = tail.lines();
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines.front(), "l10");
  EXPECT_EQ(live::exit_of(lines, 0).last_error, "l56\nl57\nl58\nl59");

  stub("for i in $(seq 1 60); do echo \"e$i\" >&2; done; exit 5");
  const auto pid = start()["pid"].get<pid_t>();
  await_end(pid);
  EXPECT_EQ(status()["last_error"], "e57\ne58\ne59\ne60");

  stub("exec sleep 600");
  auto own = std::make_shared<live::Registry>();
  auto s = own->start(services.context, root_text(), false);
  ASSERT_TRUE(s) << s.error();
  own.reset();
  EXPECT_TRUE(dead(static_cast<pid_t>(*s->pid)));
  EXPECT_EQ(::waitpid(static_cast<pid_t>(*s->pid), nullptr, WNOHANG), -1) << "reaped by the registry";
}

TEST_F(ShellLive, StopRemovesTheMarkerOnlyInsideTheRepository) {
  const stdfs::path elsewhere = repo.outside() / "elsewhere";
  spit(elsewhere / "crdt_enabled", "keep");
  stdfs::create_directories(repo.root() / ".zelk");
  stdfs::create_directory_symlink(elsewhere, repo.root() / ".zelk" / "live");
  EXPECT_EQ(stop(), kStopped);
  EXPECT_EQ(slurp(elsewhere / "crdt_enabled"), "keep");

  stdfs::remove(repo.root() / ".zelk" / "live");
  stdfs::create_directories(repo.root() / ".zelk" / "live");
  stdfs::create_symlink(elsewhere / "crdt_enabled", repo.root() / ".zelk" / "live" / "crdt_enabled");
  EXPECT_EQ(stop(), kStopped);
  EXPECT_EQ(slurp(elsewhere / "crdt_enabled"), "keep");
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(repo.root() / ".zelk" / "live" / "crdt_enabled")));
}

TEST_F(ShellLive, WithoutARegistryTheCommandsSaySo) {
  services.state.put(std::shared_ptr<live::Registry>());
  for (const char* command : {"zelk_live_stop", "zelk_live_status"})
    EXPECT_EQ(err(command, {{"repoRoot", root_text()}}), dispatch::bodies::state_not_managed("registry", command));
}

#ifdef ZELK_BUILT_ZELK
// The built program's worker, in a repository no one signed in for: whether
// it runs or gives up, the page sees it run or sees why it ended, and a stop
// leaves nothing behind.
TEST_F(ShellLive, TheBuiltZelkWorkerIsStartedAndStopped) {
  use_zelk(ZELK_BUILT_ZELK);
  Json first = start();
  ASSERT_EQ(first["running"], true) << first.dump();
  const auto pid = first["pid"].get<pid_t>();
  Json now = status();
  if (now["running"] == false) {
    EXPECT_TRUE(now["last_error"].is_string()) << now.dump();
    EXPECT_FALSE(now["last_error"].get<std::string>().empty());
  }
  EXPECT_EQ(stop(), kStopped);
  EXPECT_TRUE(dead(pid));
}
#endif

// ---- presence ----------------------------------------------------------------

class ShellLivePeers : public ZelkRun {
 protected:
  ShellLivePeers()
      : cloud([this](const zelk_test::StubRequest&) { return answer; }) {}
  void sign_in(const std::string& extra = "") {
    spit(repo.home() / ".zelk" / "credentials.json",
         R"({"cloud_api_token":" tok ","cloud_url":")" + cloud.origin() + "/\"" + extra + "}");
  }
  Json peers() { return ok("zelk_live_peers", {{"repoRoot", repo.root().string()}}); }

  zelk_test::StubResponse answer{200, R"({"developers":[]})", {}};
  zelk_test::StubHttpServer cloud;
};

TEST_F(ShellLivePeers, NoTokenOrNoSlugAnswersWhyWithoutAsking) {
  EXPECT_EQ(peers(), Json::parse(R"({"available":false,"reason":"not signed in to Zelk Cloud — peer presence needs a cloud account","peers":[]})"));
  sign_in();
  EXPECT_EQ(peers()["reason"], "no GitHub origin remote — presence is keyed by owner/repo");
  // A stored token never travels to an address given by the environment.
  repo.git({"remote", "add", "origin", "git@github.com:acme/app.git"});
  services.context.env["ZELK_CLOUD_URL"] = cloud.origin();
  EXPECT_EQ(peers()["reason"], "not signed in to Zelk Cloud — peer presence needs a cloud account");
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(ShellLivePeers, ThePresentDevelopersBecomePeers) {
  sign_in(R"(,"cloud_user":"ada")");
  repo.git({"remote", "add", "origin", "git@github.com:acme/app.git"});
  answer.body = R"({"developers":[
    {"username":"ada","avatar":"a.png","branch":"main","last_seen":"now","active_functions":["f",1,"g"]},
    {"username":7,"avatar":null,"branch":3,"active_functions":"f"},
    "odd"]})";
  EXPECT_EQ(peers(), Json::parse(R"({"available":true,"reason":null,"peers":[
    {"username":"ada","avatar":"a.png","branch":"main","last_seen":"now","active_functions":["f","g"],"is_self":true},
    {"username":"?","avatar":null,"branch":"","last_seen":"","active_functions":[],"is_self":false},
    {"username":"?","avatar":null,"branch":"","last_seen":"","active_functions":[],"is_self":false}]})"));
  const auto reqs = cloud.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/api/v1/live/presence?repo=acme%2Fapp");
  EXPECT_EQ(reqs[0].headers.at("authorization"), "Bearer tok");

  struct Case {
    int status;
    std::string body;
    Json reply;  // a string: the command's error
  };
  for (const Case& c : {Case{404, "", Json::parse(R"({"available":false,"reason":"cloud presence returned 404 Not Found","peers":[]})")},
                        Case{200, R"({"no":"developers"})", Json::parse(R"({"available":true,"reason":null,"peers":[]})")},
                        Case{200, "not json", "presence parse: "}}) {
    answer = {c.status, c.body, {}};
    auto r = call("zelk_live_peers", {{"repoRoot", repo.root().string()}});
    if (c.reply.is_string()) {
      EXPECT_FALSE(r.ok);
      EXPECT_TRUE(r.value.get<std::string>().starts_with(c.reply.get<std::string>())) << r.value.dump();
    } else {
      EXPECT_EQ(r.value, c.reply) << c.body;
    }
  }

  // Without a cloud_user no peer is this user.
  sign_in();
  answer = {200, R"({"developers":[{"username":"ada"}]})", {}};
  EXPECT_EQ(peers()["peers"][0]["is_self"], false);

  services.context.env["ZELK_CLOUD_URL"] = "http://127.0.0.1:1";
  services.context.env["ZELK_CLOUD_TOKEN"] = "t";
  Json down = peers();
  EXPECT_EQ(down["available"], false);
  EXPECT_TRUE(down["reason"].get<std::string>().starts_with("cloud unreachable: ")) << down.dump();
}

}  // namespace
}  // namespace zelk_shell
