// The serve loop, the work cycle and the all-projects workspaces against a
// loopback cloud, with the child `zelk` replaced by a script that records its
// arguments and real git for clones and pushes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "runner/runner/runner.hpp"
#include "zelk/json.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace rn = zelk::runner;
namespace stdfs = std::filesystem;

namespace {

struct Harness {
  zelk_test::TempDir dir{"zelk-runner"};
  stdfs::path program = dir / "fake-zelk";
  stdfs::path log = dir / "calls.log";
  std::ostringstream out, err;
  std::atomic<bool> running{true};
  rn::Env env;

  // `fail_on`: an argument text whose call exits 3.
  explicit Harness(const std::string& fail_on = "--never") {
    zelk_test::write_file(program, "#!/bin/sh\necho \"$(basename \"$PWD\") $*\" >> '" + log.string() +
                                       "'\ncase \"$*\" in *" + fail_on + "*) exit 3;; esac\nexit 0\n");
    stdfs::permissions(program, stdfs::perms(0755));
    env.process.env["HOME"] = (dir / "home").string();
    env.process.env["PATH"] = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    env.creds_system.process = env.process;
    env.creds_system.machine_token_file = dir / "no-etc" / "runner.env";
    env.out = &out;
    env.err = &err;
    env.program = [this] { return zelk::Result<stdfs::path>(program); };
    env.running = &running;
    env.sleep_second = [] {};
  }
  void cloud(const std::string& origin, const std::optional<std::string>& runner_token) {
    env.process.env["ZELK_CLOUD_URL"] = origin;
    env.process.env["ZELK_CLOUD_TOKEN"] = "login-token";
    if (runner_token) env.process.env["ZELK_RUNNER_TOKEN"] = *runner_token;
  }
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    if (!stdfs::exists(log)) return lines;
    std::istringstream in(zelk_test::read_text(log));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
};

std::vector<std::string> heartbeat_states(const zelk_test::StubHttpServer& s) {
  std::vector<std::string> states;
  for (const auto& r : s.requests())
    if (r.target.ends_with("/heartbeat")) states.push_back(zelk::Json::parse(r.body)["status"].get<std::string>());
  return states;
}

const std::vector<std::string> kCycle = {
    "co crew cloud-sync --pull --agent claude",
    "co crew run --agent claude --lease-secs 1800 --max 0 --place cloud",
    "co crew cloud-sync --push",
};

}  // namespace

TEST(RunnerServe, OnceSendsBusyIdleOfflineWithTheVersion) {
  Harness h;
  zelk_test::StubHttpServer cloud([](const zelk_test::StubRequest& r) -> zelk_test::StubResponse {
    if (r.target == "/api/v2/runners/self") return {200, R"({"id":"r 1","name":"box"})", {}};
    return {200, "{}", {}};
  });
  h.cloud(cloud.origin(), "runner-token");
  const stdfs::path co = h.dir / "co";
  stdfs::create_directories(co);
  rn::ServeOpts o;
  o.once = true;
  o.agent = " CLAUDE ";
  h.env.process.env["ANTHROPIC_API_KEY"] = "sk";
  ASSERT_TRUE(rn::serve(h.env, co, o));
  EXPECT_EQ(heartbeat_states(cloud), (std::vector<std::string>{"busy", "idle", "offline"})) << h.out.str() << h.err.str();
  for (const auto& r : cloud.requests()) {
    EXPECT_EQ(r.headers.at("authorization"), r.target.ends_with("heartbeat") || r.target.ends_with("self")
                                                 ? "Bearer runner-token"
                                                 : "Bearer login-token");
    if (r.target.ends_with("/heartbeat")) {
      EXPECT_EQ(r.target, "/api/v2/runners/r%201/heartbeat");
      auto body = zelk::Json::parse(r.body);
      EXPECT_EQ(body.dump(), zelk::Json::parse(r.body).dump());
      EXPECT_EQ(body.begin().key(), "status");
      EXPECT_EQ(body["version"], "0.19.55");
    }
  }
  EXPECT_NE(h.out.str().find("runner box online — " + cloud.origin()), std::string::npos);
  EXPECT_NE(h.out.str().find(" CLAUDE  can sign in — ANTHROPIC_API_KEY is set"), std::string::npos) << h.out.str();
  EXPECT_NE(h.out.str().find("· agent= CLAUDE  · poll=20s · repo=auto · once"), std::string::npos);
  // The child commands get the agent exactly as passed.
  EXPECT_EQ(h.calls().front(), "co crew cloud-sync --pull --agent  CLAUDE ");
}

TEST(RunnerServe, UnregisteredRunsSendNoHeartbeats) {
  struct Case {
    const char* name;
    std::optional<std::string> token;
    std::string self_reply;
    const char* warning;
  };
  const std::vector<Case> cases = {
      {"blank token", "   ", "{}", "no ZELK_RUNNER_TOKEN set — running unregistered"},
      {"numeric id", "tok", R"({"id":7})", "runner registry unavailable (runners/self returned no id)"},
      {"rejected", "tok", "", "runner registry unavailable (HTTP 401 Unauthorized"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    zelk_test::StubHttpServer cloud([&](const zelk_test::StubRequest& r) -> zelk_test::StubResponse {
      if (r.target == "/api/v2/runners/self") return c.self_reply.empty() ? zelk_test::StubResponse{401, "", {}}
                                                                          : zelk_test::StubResponse{200, c.self_reply, {}};
      return {200, "{}", {}};
    });
    h.cloud(cloud.origin(), c.token);
    stdfs::create_directories(h.dir / "co");
    rn::ServeOpts o;
    o.once = true;
    ASSERT_TRUE(rn::serve(h.env, h.dir / "co", o));
    EXPECT_TRUE(heartbeat_states(cloud).empty());
    EXPECT_NE(h.err.str().find(c.warning), std::string::npos) << h.err.str();
    EXPECT_EQ(h.calls(), kCycle);  // the work runs all the same
  }
}

TEST(RunnerServe, AnInterruptDuringAnIterationFinishesItThenGoesOffline) {
  Harness h;
  zelk_test::StubHttpServer cloud([&](const zelk_test::StubRequest& r) -> zelk_test::StubResponse {
    if (r.target == "/api/v2/runners/self") return {200, R"({"id":"r1"})", {}};
    // The interrupt lands while the first iteration runs.
    if (r.body.find("\"busy\"") != std::string::npos) h.running = false;
    return {200, "{}", {}};
  });
  h.cloud(cloud.origin(), "tok");
  stdfs::create_directories(h.dir / "co");
  bool handler_installed = false;
  h.env.install_interrupt = [&] { handler_installed = true; };
  int sleeps = 0;
  h.env.sleep_second = [&] { ++sleeps; };
  rn::ServeOpts o;
  o.poll_secs = 0;
  o.agent = "nosuch";
  ASSERT_TRUE(rn::serve(h.env, h.dir / "co", o));
  EXPECT_TRUE(handler_installed);
  EXPECT_EQ(heartbeat_states(cloud), (std::vector<std::string>{"busy", "idle", "offline"}));
  EXPECT_EQ(h.calls().size(), 3u);  // the whole cycle, once
  EXPECT_EQ(sleeps, 0);
  EXPECT_NE(h.err.str().find("Zelk doesn't know how 'nosuch' signs in — known agents: claude, codex, gemini"),
            std::string::npos);
}

TEST(RunnerServe, PollZeroWaitsOneSecondAndRepoWinsOverAllProjects) {
  Harness h;
  stdfs::create_directories(h.dir / "co");
  int sleeps = 0;
  h.env.sleep_second = [&] {
    if (++sleeps == 1) h.running = false;
  };
  rn::ServeOpts o;
  o.poll_secs = 0;
  o.all_projects = true;
  o.repo = "acme/api";
  ASSERT_TRUE(rn::serve(h.env, h.dir / "co", o));
  EXPECT_EQ(sleeps, 1);
  EXPECT_NE(h.out.str().find("poll=0s · repo=acme/api"), std::string::npos) << h.out.str();
  EXPECT_EQ(h.calls().front(), "co crew cloud-sync --pull --agent claude --repo acme/api");
  // No credential: the warning and the idle note.
  EXPECT_NE(h.err.str().find("this box has no credential for claude"), std::string::npos);
}

TEST(RunnerCycle, StepsFollowTheRemoteAndTheSyncFlag) {
  // No remote: only the three cloud steps, even with git sync.
  {
    Harness h;
    const stdfs::path co = h.dir / "co";
    stdfs::create_directories(co);
    zelk_test::init_repo_with_commit(co);
    rn::work_cycle(h.env, h.program, co, "claude", std::nullopt, 1800, true);
    EXPECT_EQ(h.calls(), kCycle);
  }
  // A remote and git sync, with a failing pull: the push step still runs, git push does not.
  {
    Harness h("--pull-only");
    const stdfs::path bare = h.dir / "remote.git", co = h.dir / "co";
    zelk_test::run("git", {"init", "-q", "--bare", bare.string()});
    stdfs::create_directories(co);
    zelk_test::init_repo_with_commit(co);
    zelk_test::git(co, {"remote", "add", "origin", bare.string()});
    zelk_test::git(co, {"config", "push.default", "current"});
    rn::work_cycle(h.env, h.program, co, "claude", std::nullopt, -5, true);
    const auto calls = h.calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls.front(), "co crew sync --pull-only");
    EXPECT_EQ(calls[2], "co crew run --agent claude --lease-secs -5 --max 0 --place cloud");
    EXPECT_EQ(calls.back(), "co crew sync --push-only");
    EXPECT_NE(h.err.str().find("`zelk crew sync --pull-only` exited with exit status: 3 — continuing"),
              std::string::npos)
        << h.err.str();
    EXPECT_EQ(zelk_test::run("git", {"--git-dir", bare.string(), "for-each-ref"}).out, "");
    // Without git sync the cycle ends in a plain git push, which reaches the remote.
    rn::work_cycle(h.env, h.program, co, "claude", std::nullopt, 1800, false);
    EXPECT_NE(zelk_test::run("git", {"--git-dir", bare.string(), "for-each-ref"}).out, "");
  }
}

TEST(RunnerCycle, ARejectedPushNamesItsFirstRealLine) {
  Harness h;
  const stdfs::path co = h.dir / "co";
  stdfs::create_directories(co);
  zelk_test::init_repo_with_commit(co);
  zelk_test::git(co, {"remote", "add", "origin", (h.dir / "missing.git").string()});
  rn::work_cycle(h.env, h.program, co, "claude", std::nullopt, 1800, false);
  const std::string e = h.err.str();
  const auto at = e.find("git push failed: ");
  ASSERT_NE(at, std::string::npos) << e;
  const std::string reason = e.substr(at + 17, e.find('\n', at) - at - 17);
  EXPECT_FALSE(reason.starts_with("hint:"));
  EXPECT_FALSE(reason.empty());
}

TEST(RunnerProjects, WorkspaceNames) {
  struct Case {
    const char* full;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"acme/api", "acme__api"}, {"x/y", "x__y"},         {"..", std::nullopt},       {".", std::nullopt},
      {"", std::nullopt},        {"a/../b", std::nullopt}, {"org/team/repo", std::nullopt},
      {"../x", std::nullopt},    {"a/..", std::nullopt},  {"a/b c", std::nullopt},   {"a/", std::nullopt},
      {"my.org/re_po-1", "my.org__re_po-1"},
  };
  for (const Case& c : cases) EXPECT_EQ(rn::workspace_name(c.full), c.want) << c.full;
  std::size_t unnamed = 0;
  EXPECT_EQ(rn::pending_project_slugs({"r2", "r1", "r3", "r1"}, {{"r1", "a/b"}, {"r2", "a/b"}, {"r1", "c/d"}}, &unnamed),
            (std::vector<std::string>{"a/b", "c/d"}));
  EXPECT_EQ(unnamed, 1u);
}

TEST(RunnerProjects, OnlyUsableNamesGetAWorkspaceAndNothingOutsideTheRootIsTouched) {
  Harness h;
  // The clone host: bare repositories under a directory.
  const stdfs::path node = h.dir / "node";
  const stdfs::path src = h.dir / "src";
  stdfs::create_directories(src);
  zelk_test::init_repo_with_commit(src);
  stdfs::create_directories(node / "x");
  zelk_test::run("git", {"clone", "-q", "--bare", src.string(), (node / "x/y.git").string()});
  h.env.process.env["ZELK_RUNNER_GIT_HOST"] = "file://" + node.string();

  zelk_test::StubHttpServer cloud([](const zelk_test::StubRequest& r) -> zelk_test::StubResponse {
    if (r.target.starts_with("/api/v2/a2a/tasks"))
      return {200,
              R"({"tasks":[{"repo_id":"r1"},{"repo_id":"r2"},{"repo_id":"r3"},{"repo_id":"r4"},{"repo_id":"r5"},
                  {"repo_id":"r6"},{"repo_id":"r7"},{"repo_id":5}]})",
              {}};
    if (r.target == "/api/v2/repos")
      return {200,
              R"({"repos":[{"id":"r1","full_name":".."},{"id":"r2","full_name":"."},{"id":"r3","full_name":""},
                  {"id":"r4","full_name":"a/../b"},{"id":"r5","full_name":"x/y"},{"id":"r6","full_name":"x/y"}]})",
              {}};
    return {404, "", {}};
  });
  h.cloud(cloud.origin(), std::nullopt);

  const stdfs::path root = h.dir / "ws";
  stdfs::create_directories(root);
  zelk_test::write_file(h.dir / "beside-root.txt", "intact");
  // A leftover at the workspace's name that is a link to somewhere else.
  const stdfs::path elsewhere = h.dir / "elsewhere";
  zelk_test::write_file(elsewhere / "precious.txt", "mine");
  stdfs::create_directory_symlink(elsewhere, root / "x__y");

  rn::ServeOpts o;
  EXPECT_EQ(rn::all_projects_cycle(h.env, h.program, root, o), 1u);
  std::vector<std::string> made;
  for (const auto& e : stdfs::directory_iterator(root)) made.push_back(e.path().filename().string());
  EXPECT_EQ(made, (std::vector<std::string>{"x__y"}));
  EXPECT_TRUE(stdfs::is_directory(root / "x__y/.git"));
  EXPECT_FALSE(stdfs::is_symlink(root / "x__y"));
  EXPECT_EQ(zelk_test::read_text(elsewhere / "precious.txt"), "mine");
  EXPECT_EQ(zelk_test::read_text(h.dir / "beside-root.txt"), "intact");
  EXPECT_TRUE(stdfs::exists(h.dir / "home") == false || stdfs::is_directory(h.dir / "home"));
  EXPECT_NE(h.err.str().find("5 project(s) with pending work have no GitHub name to clone — skipped"),
            std::string::npos)
      << h.err.str();
  const auto calls = h.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "x__y enable");
  EXPECT_EQ(calls[1], "x__y crew cloud-sync --pull --agent claude --repo x/y");
  // The next cycle fetches the existing workspace instead of cloning again.
  zelk_test::write_file(root / "x__y" / "marker", "kept");
  EXPECT_EQ(rn::all_projects_cycle(h.env, h.program, root, o), 1u);
  EXPECT_EQ(zelk_test::read_text(root / "x__y" / "marker"), "kept");
}

TEST(RunnerProjects, WithoutACloudLoginTheCycleIsSkipped) {
  Harness h;
  EXPECT_EQ(rn::all_projects_cycle(h.env, h.program, h.dir / "ws", {}), 0u);
  EXPECT_NE(h.err.str().find("multi-project mode needs a cloud login"), std::string::npos);
}

TEST(RunnerRegistry, RegisterPicksAFreeNameAndStatusPrintsTheRecord) {
  EXPECT_EQ(rn::unique_name("box", {"box", "box-2"}), "box-3");
  std::vector<std::string> all = {"box"};
  for (int i = 2; i <= 99; ++i) all.push_back("box-" + std::to_string(i));
  EXPECT_EQ(rn::unique_name("box", all), "box");

  Harness h;
  std::mutex m;
  std::string posted;
  zelk_test::StubHttpServer cloud([&](const zelk_test::StubRequest& r) -> zelk_test::StubResponse {
    if (r.target == "/api/v2/runners" && r.method == "GET") return {200, R"([{"name":"box"},{"name":"box-2"}])", {}};
    if (r.target == "/api/v2/runners" && r.method == "POST") {
      std::lock_guard lock(m);
      posted = r.body;
      return {200, R"({"token":"zrt_secret"})", {}};
    }
    if (r.target == "/api/v2/repos") return {200, R"({"repos":[{"id":"rid","full_name":"acme/api"}]})", {}};
    if (r.target == "/api/v2/runners/self") return {200, R"({"id":"r1","name":"box-3"})", {}};
    return {404, "", {}};
  });
  h.cloud(cloud.origin(), "zrt_secret");
  ASSERT_TRUE(rn::register_runner(h.env, "box", {"claude", "codex"}, "acme/api"));
  EXPECT_EQ(posted, R"({"name":"box-3","agent_kinds":["claude","codex"],"repo_id":"rid"})");
  EXPECT_NE(h.out.str().find("this org already has a runner called box — registering as box-3"), std::string::npos);
  EXPECT_NE(h.out.str().find("export ZELK_RUNNER_TOKEN=zrt_secret"), std::string::npos);
  auto missing = rn::register_runner(h.env, "box", {}, "acme/other");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "repo acme/other not found in your org — omit --repo for an org-wide runner");

  h.out.str("");
  ASSERT_TRUE(rn::status(h.env));
  EXPECT_EQ(h.out.str(), "○ box-3 · unknown · idle\n");
}

TEST(RunnerServe, SignInPreflightFindsEachWayIn) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> prepare;
    const char* out;  // expected on standard output, or "" for the warning
  };
  const std::vector<Case> cases = {
      {"key in the environment", [](Harness& h) { h.env.process.env["OPENAI_API_KEY"] = "sk"; },
       "codex can sign in — OPENAI_API_KEY is set in this runner's environment"},
      {"blank key in the environment is none", [](Harness& h) { h.env.process.env["OPENAI_API_KEY"] = "  "; }, ""},
      {"stored key",
       [](Harness& h) { zelk_test::write_file(h.dir / "home/.config/zelk/agent.env", "OPENAI_API_KEY=sk-1234567\n"); },
       "codex can sign in — a key stored by `zelk runner creds set` (OPENAI_API_KEY)"},
      {"signed in on the box", [](Harness& h) { zelk_test::write_file(h.dir / "home/.codex/auth.json", "{}"); },
       "codex can sign in — this box is signed in to codex ("},
      {"nothing", [](Harness&) {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    c.prepare(h);
    h.env.creds_system.process = h.env.process;
    stdfs::create_directories(h.dir / "co");
    rn::ServeOpts o;
    o.once = true;
    o.agent = "codex";
    ASSERT_TRUE(rn::serve(h.env, h.dir / "co", o));
    if (*c.out) {
      EXPECT_NE(h.out.str().find(c.out), std::string::npos) << h.out.str();
      EXPECT_EQ(h.err.str().find("no credential"), std::string::npos);
    } else {
      EXPECT_NE(h.err.str().find("this box has no credential for codex — every task it claims will fail with \"Not logged in\"."),
                std::string::npos)
          << h.err.str();
      EXPECT_NE(h.err.str().find("  zelk runner creds set --agent codex --key-stdin   — paste an API key\n  codex login   — or sign in on this box"),
                std::string::npos);
    }
  }
}
