// zelk crew run --jobs: nodes worked side by side in worktrees of their own,
// merged back into the main checkout, and runners killed, stopped and raced
// against each other. The agents are shell scripts declared in the temporary
// HOME's agents.toml; nothing here sleeps to wait for an event: files and
// processes are polled up to a deadline.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/proc_spawn.hpp"
#include "zelk_repo_test.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using zelk::Json;

// Drives the zelk binary against a throwaway repository and judges each run from outside, by node
// status, HEAD, file contents and leftover branches, worktrees and leases. The script below is the
// agent the runs start, and FAKE_MODE picks what it does. Its hang mode holds a run at a known
// point: it publishes its pid in PIDFILE, then waits for the RELEASE file. The fixture commits a
// base tree and declares the agent before each test; add() creates nodes, start() puts a runner in
// the background where it can be signalled, and eventually() polls for the result.
constexpr const char* kAgent = R"(#!/bin/sh
[ -n "$RUNLOG" ] && echo "$ZELK_LOOP_TASK_ID" >> "$RUNLOG"
case "$FAKE_MODE" in
  commit) printf 'def new():\n    return 1\n' > "src/$ZELK_LOOP_TASK_ID.py"; git add src; git commit -qm "agent work" ;;
  idle) echo "looked around, nothing to do" ;;
  edit) printf 'def edited():\n    return 2\n' >> src/a.py ;;
  exit3) echo "broke" >&2; exit 3 ;;
  signal) kill -9 $$ ;;
  ignored) printf '{}' > src/local.json ;;
  verify) printf 'def v():\n    return 3\n' > src/v.py ;;
  tail) printf 'def a():\n    return 0\n\n\n\n\n\ndef b():\n    return "agent"\n' > src/a.py; git commit -qam "agent edits b" ;;
  clash) printf 'def a():\n    return "agent"\n' > src/a.py; git commit -qam "agent edits a"
    printf 'def a():\n    return "user"\n' > "$MAIN/src/a.py"; git -C "$MAIN" commit -qam "user edits a" ;;
  hang) echo $$ > "$PIDFILE.tmp"; mv "$PIDFILE.tmp" "$PIDFILE"
    while [ ! -e "$RELEASE" ]; do sleep 0.05; done
    printf 'def late():\n    pass\n' > src/late.py; git add src; git commit -qm "late work" ;;
  slow) sleep "$SLOW"; printf 'x = 1\n' > "src/$ZELK_LOOP_TASK_ID.py"; git add src; git commit -qm "slow work" ;;
esac
)";

// Reads the process state from /proc. The command name sits in parentheses and may itself contain
// one, so the search is for the last: in "1234 (sh) Z 1" it is at index 8 and the state letter two
// further on, at 10. A zombie counts as gone, because an orphaned agent may stay unreaped for a
// while after it has died. An empty read counts as gone too.
bool gone(pid_t pid) {
  std::string stat = zelk_test::read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// Calls done() about every 20 ms until it holds or the time is up. The condition may have side
// effects, and several tests start a whole run in it, so one slow call can overrun the deadline.
template <class F>
bool eventually(F done, std::chrono::seconds within = 60s) {
  for (auto deadline = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < deadline;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last try after the deadline, so that an event during the final sleep still counts.
  return done();
}

// Every test starts from one commit on which the agent's and the user's edits can either merge or
// clash, with the fake agent declared in a temporary home.
class LoopParallelE2E : public zelk_e2e::RepoTest {
 protected:
  void SetUp() override {
    set_user("Tester", "tester@example.com");
    // The runner installs the semantic merge driver, which git runs as `zelk`
    // from PATH during each merge back, as it does where zelk is installed.
    const stdfs::path bin = repo.outside() / "bin";
    stdfs::create_directories(bin);
    stdfs::create_symlink(ZELK_BIN, bin / "zelk");
    // Must be read before the setenv below replaces it.
    saved_path_ = zelk::fs::env("PATH");
    ::setenv("PATH", (bin.string() + ":" + saved_path_.value_or("/usr/bin:/bin")).c_str(), 1);
    repo.write("src/a.py", "def a():\n    return 0\n\n\n\n\n\ndef b():\n    return 0\n");
    repo.write(".gitignore", "src/local.json\n");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "base"});
    const stdfs::path agent = repo.outside() / "fake-agent";
    zelk_test::write_text(agent, kAgent);
    stdfs::permissions(agent, stdfs::perms::owner_all);
    // The prompt is handed over as the only argument, which the script ignores; it takes its
    // orders from the environment.
    zelk_test::write_text(repo.home() / ".zelk/agents.toml",
                          "[[agent]]\nid = \"fake\"\nlabel = \"Fake\"\nbin = \"" + agent.string() +
                              "\"\nargs = [\"{prompt}\"]\n");
  }
  void TearDown() override {
    if (saved_path_) ::setenv("PATH", saved_path_->c_str(), 1);
  }
  // PATH is changed for the whole test process, so the old value is kept here for TearDown to put
  // back.
  std::optional<std::string> saved_path_;
  std::string head() const { return zelk_test::chomp(repo.git({"rev-parse", "HEAD"})); }
  // Returns the new node's id, or an empty string if the output doesn't parse. Dependencies become
  // repeated --dep options.
  std::string add(const std::string& title, std::vector<std::string> deps = {}) const {
    std::vector<std::string> args = {"crew", "add", title, "--json"};
    for (const auto& d : deps) {
      args.push_back("--dep");
      args.push_back(d);
    }
    auto added = zelk(args);
    EXPECT_EQ(added.status, 0) << added.err;
    auto j = zelk::json::parse(added.out);
    return j ? (*j)["id"].get<std::string>() : std::string();
  }
  // Gives a null value when the output doesn't parse. A poll that indexes the returned temporary
  // then sees null instead of a status and tries again.
  Json node(const std::string& id) const {
    auto j = zelk::json::parse(zelk({"crew", "show", id, "--json"}).out);
    return j ? *j : Json();
  }
  // Nothing of a parallel run is left: the main checkout is the only
  // worktree, no loop branch, lease or worktree record remains.
  void expect_clean(const std::string& id) const {
    // The main checkout's entry starts the listing, with no newline before it, so a match for a
    // newline followed by "worktree " means there is a second one.
    const std::string listed = repo.git({"worktree", "list", "--porcelain"});
    EXPECT_EQ(listed.find("\nworktree "), std::string::npos) << listed;
    EXPECT_EQ(zelk_test::chomp(repo.git({"branch", "--list", "loop/*"})), "");
    EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk/a2a" / (id + ".lease.json")));
    std::error_code ec;
    // is_empty sets the error code if the directory doesn't exist, and a missing directory is as
    // good as an empty one here.
    EXPECT_TRUE(stdfs::is_empty(repo.root() / ".zelk/crew/worktrees", ec) || ec);
  }
  // A runner in the background, its output into files.
  struct Background {
    zelk::proc::Child child;
    stdfs::path out;
    Background(zelk::proc::Child c, stdfs::path o) : child(std::move(c)), out(std::move(o)) {}
    // Has to be spelled out, because the destructor below suppresses the implicit move constructor
    // and the chain test keeps its runners in a vector that moves them as it grows.
    Background(Background&&) = default;
    // A runner a failed test left behind goes with it.
    ~Background() {
      // kill() with 0 or a negative pid would signal a whole group of processes, so only a
      // positive pid is acted on.
      if (child.pid() > 0) {
        ::kill(child.pid(), SIGKILL);
        (void)child.wait();
      }
    }
    // -2 marks a failure of the wait itself and stays distinct from the -1 that the test with a
    // SIGKILLed runner expects.
    int wait() {
      auto code = child.wait();
      return code ? *code : -2;
    }
  };
  Background start(const std::vector<std::string>& args, const zelk_e2e::Env& extra, const std::string& tag) const {
    const stdfs::path out = repo.outside() / (tag + ".out"), err = repo.outside() / (tag + ".err");
    zelk::proc::Command c;
    c.program = "sh";
    // The second "sh" becomes $0, so "$@" begins with the zelk binary. With exec the shell is
    // replaced by the runner, which makes child.pid() the runner's own pid: signals sent to it
    // reach zelk and not a shell around it.
    c.args = {"-c", "exec \"$@\" > '" + out.string() + "' 2> '" + err.string() + "'", "sh", ZELK_BIN};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.cwd = repo.root();
    c.env = zelk_e2e::joined(zelk_e2e::quiet_env(repo.home()), extra);
    auto child = zelk::proc::spawn(c);
    EXPECT_TRUE(child) << (child ? "" : child.error().message);
    return Background{std::move(*child), out};
  }
  // A missing or empty file converts to 0, which keeps the poll going. The agent writes the pid
  // under a temporary name and renames it, so no half-written number is read. On a timeout the
  // result is 0, hence the callers' check before they go on.
  pid_t read_pid(const stdfs::path& file) const {
    pid_t pid = 0;
    EXPECT_TRUE(eventually([&] { return (pid = std::atoi(zelk_test::read_text(file).c_str())) > 0; }));
    return pid;
  }
};

// The cases share one repository and run in order, so each starts from the HEAD the one before it
// left. Earlier nodes are already completed or failed by then, which leaves the newly added node
// as the one to be worked.
TEST_F(LoopParallelE2E, FakeAgentRunsInWorktrees) {
  struct Case {
    const char* name;
    const char* mode;
    std::vector<std::string> extra;
    const char* status;
    const char* error;
    bool merged;  // the main checkout got a merge of the node's branch
  } cases[] = {
      {"commits its work", "commit", {}, "completed", nullptr, true},
      {"exits 0 without a commit", "idle", {}, "completed", nullptr, false},
      {"leaves a source edit unstaged", "edit", {}, "completed", nullptr, true},
      {"exits 3", "exit3", {}, "failed", "agent 'fake' exited 3: broke", false},
      {"is killed by a signal", "signal", {}, "failed", "agent 'fake' exited 1", false},
      {"writes an ignored source file", "ignored", {}, "failed",
       "the agent wrote 1 source file(s) git can't carry in the commit (src/local.json)", false},
      {"fails the check command", "verify", {"--verify", "exit 3"}, "failed",
       "Your check command failed (\"exit 3\" returned 3)", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string id = add(tc.name);
    const std::string before = head();
    std::vector<std::string> args = {"crew", "run", "--agent", "fake", "--jobs", "2", "--max", "1", "--json"};
    args.insert(args.end(), tc.extra.begin(), tc.extra.end());
    auto ran = zelk(args, {{"FAKE_MODE", tc.mode}});
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_EQ(ran.err, "");
    const Json results = zelk::json::parse(ran.out).value();
    ASSERT_EQ(results.size(), 1u) << ran.out;
    const Json n = node(id);
    EXPECT_EQ(n["status"], tc.status) << n;
    if (tc.error) {
      EXPECT_NE(n["error_message"].get<std::string>().find(tc.error), std::string::npos) << n;
    }
    EXPECT_EQ(head() != before, tc.merged);
    if (tc.merged) {
      // --merges counts only commits with several parents, so a count of 1 shows that the branch
      // came back through a merge commit, even where a fast-forward would have been possible.
      EXPECT_EQ(zelk_test::chomp(repo.git({"rev-list", "--count", "--merges", before + "..HEAD"})), "1");
    }
    expect_clean(id);
  }
  // The work of the nodes that merged is in the main checkout.
  EXPECT_TRUE(stdfs::exists(repo.root() / "src"));
  EXPECT_NE(zelk_test::read_text(repo.root() / "src/a.py").find("def edited():"), std::string::npos);
  // The work that failed the check command stayed in its worktree and never reached the main
  // checkout.
  EXPECT_FALSE(stdfs::exists(repo.root() / "src/v.py"));
  const std::string runs = zelk_test::read_text(repo.root() / ".zelk/crew/runs.jsonl");
  EXPECT_NE(runs.find("\"merged\""), std::string::npos) << runs;
  EXPECT_NE(runs.find("\"rolled-back\""), std::string::npos) << runs;
  // The stranded file's recovery copy is in the main checkout's store: the
  // worktree it was written in is gone.
  bool kept = false;
  // With an error code, a missing directory gives an empty loop, and the test then fails on the
  // expectation below instead of throwing.
  std::error_code ec;
  for (const auto& f : stdfs::directory_iterator(repo.root() / ".zelk/snapshots", ec))
    kept = kept || zelk_test::read_text(f.path()).find("src/local.json") != std::string::npos;
  EXPECT_TRUE(kept);
}

// Uncommitted edits, an untracked file and a stash entry must all come through a merge that
// touches the same file.
TEST_F(LoopParallelE2E, MergeBackIntoADirtyCheckoutKeepsTheUsersEdits) {
  // The user edits the top of src/a.py and has a stash entry of their own;
  // the agent's commit changes the bottom of the same file.
  repo.write("README.md", "stashed by the user\n");
  repo.git({"add", "README.md"});
  repo.git({"stash", "push", "-q", "-m", "user's own"});
  const std::string mine = "def a():\n    return 'user'\n\n\n\n\n\ndef b():\n    return 0\n";
  repo.write("src/a.py", mine);
  repo.write("scratch.py", "untracked notes\n");
  const std::string id = add("edit b");
  auto ran = zelk({"crew", "run", "--agent", "fake", "--jobs", "2", "--json"}, {{"FAKE_MODE", "tail"}});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(node(id)["status"], "completed") << ran.out;
  EXPECT_EQ(zelk_test::read_text(repo.root() / "src/a.py"),
            "def a():\n    return 'user'\n\n\n\n\n\ndef b():\n    return \"agent\"\n");
  EXPECT_EQ(zelk_test::read_text(repo.root() / "scratch.py"), "untracked notes\n");
  // Exactly the user's entry: the run neither popped it nor left one of its own behind.
  EXPECT_EQ(zelk_test::chomp(repo.git({"stash", "list", "--format=%gs"})), "On main: user's own");
  // The commit still has "return 0" in a(), so the user's edit was kept in the working tree
  // without being committed along with the agent's.
  EXPECT_EQ(zelk_test::chomp(repo.git({"show", "HEAD:src/a.py"})),
            "def a():\n    return 0\n\n\n\n\n\ndef b():\n    return \"agent\"");
  expect_clean(id);
}

// The clash mode commits one version of src/a.py in the worktree and another in MAIN. Both replace
// the same lines since the common base, so git can't merge them.
TEST_F(LoopParallelE2E, AConflictFailsTheNodeAndKeepsItsBranch) {
  const std::string id = add("clash");
  auto ran = zelk({"crew", "run", "--agent", "fake", "--jobs", "2"},
                  {{"FAKE_MODE", "clash"}, {"MAIN", repo.root().string()}});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.err.find("✗ merge"), std::string::npos) << ran.err;
  const Json n = node(id);
  EXPECT_EQ(n["status"], "failed");
  const std::string error = n["error_message"];
  EXPECT_EQ(error.rfind("work was good but it wouldn't merge back cleanly: ", 0), 0u) << error;
  EXPECT_NE(error.find("the work is kept on branch loop/clash"), std::string::npos) << error;
  // A leftover MERGE_HEAD would mean the checkout was still in the middle of the failed merge.
  EXPECT_FALSE(stdfs::exists(repo.root() / ".git/MERGE_HEAD"));
  EXPECT_EQ(zelk_test::read_text(repo.root() / "src/a.py"), "def a():\n    return \"user\"\n");
  EXPECT_EQ(zelk_test::chomp(repo.git({"status", "--porcelain", "--untracked-files=no"})), "");
  EXPECT_EQ(zelk_test::chomp(repo.git({"branch", "--list", "loop/*", "--format=%(refname:short)"})), "loop/clash");
  // The branch is kept but its worktree, a sibling directory named after the repository and the
  // node, is removed.
  EXPECT_FALSE(stdfs::exists(repo.root().parent_path() / (repo.root().filename().string() + "-zelk-loop-clash")));
  // Kept for the user, not recorded: a later run's sweep leaves it alone.
  auto again = zelk({"crew", "run", "--agent", "fake", "--jobs", "2"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(zelk_test::chomp(repo.git({"branch", "--list", "loop/*", "--format=%(refname:short)"})), "loop/clash");
}

// SIGKILL gives the runner no chance to clean up, so the agent's end and the reclaiming of the
// node can't depend on the runner's own exit path.
TEST_F(LoopParallelE2E, AKilledRunnerTakesItsAgentAlongAndANewRunResumes) {
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    const std::string id = add(std::string("resume ") + jobs);
    const stdfs::path pidfile = repo.outside() / (std::string("agent-") + jobs + ".pid");
    const stdfs::path release = repo.outside() / (std::string("release-") + jobs);
    const zelk_e2e::Env env = {{"FAKE_MODE", "hang"}, {"PIDFILE", pidfile.string()}, {"RELEASE", release.string()}};
    auto runner = start({"crew", "run", "--agent", "fake", "--jobs", jobs, "--lease-secs", "1"}, env, "killed");
    const pid_t agent = read_pid(pidfile);
    ASSERT_GT(agent, 0);
    ::kill(runner.child.pid(), SIGKILL);
    EXPECT_EQ(runner.wait(), -1);
    EXPECT_TRUE(eventually([&] { return gone(agent); })) << "agent " << agent << " outlived its runner";
    // Written only once the first agent is gone, otherwise that agent could finish the work
    // itself. The resumed agent gets the same environment and passes straight through the wait.
    zelk_test::write_text(release, "go\n");
    // Runs come and go until the lapsed lease is reclaimed and the node done.
    EXPECT_TRUE(eventually([&] {
      auto ran = zelk({"crew", "run", "--agent", "fake", "--jobs", jobs, "--lease-secs", "1", "--json"}, env);
      return ran.status == 0 && node(id)["status"] == "completed";
    }));
    EXPECT_EQ(zelk_test::chomp(repo.git({"show", "HEAD:src/late.py"})), "def late():\n    pass");
    expect_clean(id);
    // The next round writes the same file with the same content. Left in place, it would give that
    // agent nothing to commit and let the check on HEAD pass by itself.
    repo.git({"rm", "-q", "src/late.py"});
    repo.git({"commit", "-qm", "next round"});
  }
}

// Ctrl-C or SIGTERM while an agent works ends its process group, but the
// node was not failed by its agent: nothing is settled on it, and once its
// lease lapses the next run does it. `--jobs 1` runs in the main checkout,
// `--jobs 2` in a worktree of its own.
TEST_F(LoopParallelE2E, AnInterruptedRunnerEndsItsAgentAndLeavesTheNodeForTheNextRun) {
  struct Case {
    const char* jobs;
    int signal;
  } cases[] = {{"1", SIGINT}, {"2", SIGTERM}, {"2", SIGINT}};
  int n = 0;
  for (const auto& tc : cases) {
    // A tag per case keeps the node titles, pid files and outputs apart, so no case reads the pid
    // of an earlier agent.
    const std::string tag = std::string("interrupted-") + std::to_string(n++);
    SCOPED_TRACE(tag + " --jobs " + tc.jobs + " signal " + std::to_string(tc.signal));
    const std::string id = add(tag);
    const stdfs::path pidfile = repo.outside() / (tag + ".pid"), release = repo.outside() / (tag + ".release");
    const zelk_e2e::Env env = {{"FAKE_MODE", "hang"}, {"PIDFILE", pidfile.string()}, {"RELEASE", release.string()}};
    auto runner = start({"crew", "run", "--agent", "fake", "--jobs", tc.jobs, "--lease-secs", "1", "--json"}, env, tag);
    const pid_t agent = read_pid(pidfile);
    ASSERT_GT(agent, 0);
    ::kill(runner.child.pid(), tc.signal);
    // An interrupt is an orderly end: the runner exits with 0 and still prints its JSON results.
    EXPECT_EQ(runner.wait(), 0);
    EXPECT_TRUE(eventually([&] { return gone(agent); })) << "agent " << agent << " outlived the interrupted run";
    const Json results = zelk::json::parse(zelk_test::read_text(runner.out)).value_or(Json());
    ASSERT_EQ(results.size(), 1u) << results;
    EXPECT_EQ(results[0]["id"], id);
    EXPECT_EQ(results[0]["status"], "interrupted") << results;
    // Still leased, or already back in the queue once the one-second lease lapsed.
    const Json left = node(id);
    EXPECT_TRUE(left["status"] == "working" || left["status"] == "submitted") << left;
    EXPECT_TRUE(left["error_message"].is_null() || left["error_message"] == "") << left;
    // The release file is never written in this test, so the agent can't have got past its wait.
    EXPECT_FALSE(stdfs::exists(repo.root() / "src/late.py"));
    // The lapsed lease is reclaimed and the node done by the next run.
    EXPECT_TRUE(eventually([&] {
      auto ran = zelk({"crew", "run", "--agent", "fake", "--jobs", tc.jobs, "--lease-secs", "1", "--json"},
                      {{"FAKE_MODE", "commit"}});
      return ran.status == 0 && node(id)["status"] == "completed";
    }));
    expect_clean(id);
  }
}

// SIGSTOP freezes the runner without ending it, so it can't renew its one-second lease while its
// agent goes on waiting. Once woken, it has to notice that the node now belongs to someone else.
TEST_F(LoopParallelE2E, AStoppedRunnerLosesItsNodeAndMergesNothing) {
  const std::string id = add("stopped");
  const stdfs::path pidfile = repo.outside() / "agent.pid", release = repo.outside() / "release";
  auto first = start({"crew", "run", "--agent", "fake", "--jobs", "2", "--lease-secs", "1", "--json"},
                     {{"FAKE_MODE", "hang"}, {"PIDFILE", pidfile.string()}, {"RELEASE", release.string()}}, "stopped");
  ASSERT_GT(read_pid(pidfile), 0);
  ::kill(first.child.pid(), SIGSTOP);
  // Another runner takes the node once its lease has lapsed, and finishes it.
  EXPECT_TRUE(eventually([&] {
    (void)zelk({"crew", "run", "--agent", "fake", "--jobs", "2", "--json"}, {{"FAKE_MODE", "commit"}});
    return node(id)["status"] == "completed";
  }));
  const std::string merged = head();
  // The release comes before SIGCONT, so the old agent may already have committed when its runner
  // wakes. That late commit must not be merged.
  zelk_test::write_text(release, "go\n");
  ::kill(first.child.pid(), SIGCONT);
  EXPECT_EQ(first.wait(), 0);
  const Json results = zelk::json::parse(zelk_test::read_text(first.out)).value_or(Json());
  ASSERT_EQ(results.size(), 1u) << results;
  EXPECT_EQ(results[0]["status"], "lease-lost") << results;
  // HEAD is still where the second runner left it, so the first one added nothing after waking up.
  EXPECT_EQ(head(), merged);
  EXPECT_FALSE(stdfs::exists(repo.root() / "src/late.py"));
  EXPECT_EQ(node(id)["status"], "completed");
  expect_clean(id);
}

// Each node depends on the one before it, so only one is ready at a time and all four runners
// compete for it, some in the main checkout and some in worktrees.
TEST_F(LoopParallelE2E, FourRunnersWorkAChainEachNodeOnceInOrder) {
  std::vector<std::string> ids;
  for (int i = 0; i < 24; ++i) ids.push_back(add("step " + std::to_string(i), ids.empty() ? std::vector<std::string>{}
                                                                                         : std::vector<std::string>{ids.back()}));
  const stdfs::path runlog = repo.outside() / "runs.log";
  // The agent works for 3.3 seconds under a 3-second lease, so a node stays with its runner only
  // if the lease is renewed meanwhile. Without renewal another runner could take it and its id
  // would be in the log twice.
  const zelk_e2e::Env env = {{"FAKE_MODE", "slow"}, {"SLOW", "3.3"}, {"RUNLOG", runlog.string()}};
  std::vector<Background> runners;
  int n = 0;
  for (const char* jobs : {"1", "2", "3", "1"})
    runners.push_back(start({"crew", "run", "--agent", "fake", "--jobs", jobs, "--lease-secs", "3", "--watch"}, env,
                            "chain-" + std::to_string(n++)));
  // 24 nodes of 3.3 seconds one after another take at least 79 seconds, more than the default
  // limit of 60.
  const bool all_done = eventually(
      [&] {
        return node(ids.back())["status"] == "completed";
      },
      400s);
  // The runners are stopped and waited for before the result is asserted, so the log is no longer
  // growing when it is read.
  for (auto& r : runners) ::kill(r.child.pid(), SIGTERM);
  for (auto& r : runners) EXPECT_EQ(r.wait(), 0);
  ASSERT_TRUE(all_done);
  std::vector<std::string> ran;
  std::istringstream lines(zelk_test::read_text(runlog));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) ran.push_back(line);
  EXPECT_EQ(ran, ids);  // each node once, in the order of the chain
  for (const auto& id : ids) {
    const Json j = node(id);
    EXPECT_EQ(j["status"], "completed") << id;
    EXPECT_TRUE(stdfs::exists(repo.root() / "src" / (id + ".py"))) << id;
  }
  expect_clean(ids.back());
}

}  // namespace

namespace {

// The declared setup command writes its working directory to a file outside the repository, which
// proves both that it ran and where. The idle agent adds no changes of its own.
TEST_F(LoopParallelE2E, EachWorktreeIsWarmedUpToTheDeclaredEnvironment) {
  const stdfs::path warmed = repo.outside() / "warmed";
  // TOML's single-quoted string takes the double quotes around the path literally.
  repo.write(".zelk/settings.toml", "[worktree]\nsetup = 'pwd > \"" + warmed.string() + "\"'\n");
  const std::string id = add("warm");
  auto ran = zelk({"crew", "run", "--agent", "fake", "--jobs", "2"}, {{"FAKE_MODE", "idle"}});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.err.find("· warm-up per worktree: spec v"), std::string::npos) << ran.err;
  EXPECT_EQ(zelk_test::chomp(zelk_test::read_text(warmed)),
            (repo.root().parent_path() / (repo.root().filename().string() + "-zelk-loop-warm")).string());
  EXPECT_EQ(node(id)["status"], "completed");
  expect_clean(id);
}

}  // namespace
