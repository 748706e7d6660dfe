// `zelk live start` as a process: real inotify on a scratch repository, the sync worker against
// a loopback stub of the sync service, a worker killed in the middle of its POST, and Ctrl+C.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "zelk_run.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;

// A started `zelk live start` with its standard output on a pipe.
class LiveProcess {
 public:
  LiveProcess(const stdfs::path& cwd, const zelk_e2e::Env& env, bool collab = false) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    std::vector<std::string> block = zelk_e2e::environment_block(env);
    std::vector<char*> envp;
    for (auto& e : block) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      if (::chdir(cwd.c_str()) != 0) ::_exit(127);
      const char* argv[] = {ZELK_BIN, "live", "start", collab ? "--collab" : nullptr, nullptr};
      ::execve(ZELK_BIN, const_cast<char* const*>(argv), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    fd_ = out[0];
  }
  ~LiveProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  // Reads output until it holds `text` (true), or the process ends or time runs out.
  bool wait_for(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return false;
      output_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  void kill(int sig) { ::kill(pid_, sig); }
  int wait_exit() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string output_;
};

// The stub's events route: the first request is held until the test lets it go.
struct EventsRoute {
  std::mutex m;
  std::condition_variable cv;
  bool hold_first = true;
  bool released = false;
  std::vector<std::string> bodies;
  zelk_test::StubResponse answer(const zelk_test::StubRequest& r) {
    if (r.target != "/api/v1/live/events") return {200, "{}", {}};
    std::unique_lock lock(m);
    bodies.push_back(r.body);
    cv.notify_all();
    if (hold_first) {
      hold_first = false;
      cv.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
    }
    return {200, "{}", {}};
  }
  bool wait_bodies(std::size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return bodies.size() >= n; });
  }
};

TEST(CliLiveE2E, AnEventCaughtInAKilledPostIsSentByTheNextSession) {
  zelk_test::GitRepo repo;
  repo.write("README", "x\n");
  repo.git({"add", "README"});
  repo.git({"commit", "-qm", "init"});
  EventsRoute route;
  zelk_test::StubHttpServer stub([&](const zelk_test::StubRequest& r) { return route.answer(r); });
  const zelk_e2e::Env env = zelk_e2e::joined(
      zelk_e2e::quiet_env(repo.home()), {{"ZELK_CLOUD_URL", stub.origin()}, {"ZELK_CLOUD_TOKEN", "tok"}, {"USER", "me"}});
  const stdfs::path aside = repo.root() / ".zelk/live/events.sending.jsonl";
  {
    LiveProcess live(repo.root(), env);
    ASSERT_TRUE(live.wait_for("[Zelk Live] User: ")) << live.output();
    EXPECT_NE(live.output().find("☁ Cloud sync worker started (every 5s)"), std::string::npos) << live.output();
    // A save written in chunks and one by rename, into a directory made after the start.
    stdfs::create_directories(repo.root() / "src/deep");
    repo.write("src/deep/a.rs", "fn one() { 1 }\n");
    repo.write("src/.b.rs.tmp", "fn two() { 2 }\n");
    stdfs::rename(repo.root() / "src/.b.rs.tmp", repo.root() / "src/b.rs");
    ASSERT_TRUE(live.wait_for("+function_item two")) << live.output();
    ASSERT_TRUE(route.wait_bodies(1)) << live.output();
    live.kill(SIGKILL);  // in the middle of the POST
    live.wait_exit();
  }
  {
    std::lock_guard lock(route.m);
    route.released = true;
    route.cv.notify_all();
  }
  ASSERT_TRUE(stdfs::exists(aside)) << "the taken events wait aside";
  const std::string first = route.bodies[0];
  {
    LiveProcess live(repo.root(), env);
    ASSERT_TRUE(live.wait_for("[Zelk Live] User: ")) << live.output();
    ASSERT_TRUE(route.wait_bodies(2)) << live.output();
    ASSERT_TRUE(live.wait_for("☁ Synced")) << live.output();
    live.kill(SIGINT);
    EXPECT_TRUE(live.wait_for("\n⏹ Shutting down Zelk Live...\n")) << live.output();
    const int status = live.wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::string second;
  {
    std::lock_guard lock(route.m);
    second = route.bodies[1];
  }
  EXPECT_EQ(second, first) << "the same events, sent again";
  for (const char* fn : {"\"name\":\"one\"", "\"name\":\"two\""}) EXPECT_NE(first.find(fn), std::string::npos) << first;
  EXPECT_FALSE(stdfs::exists(aside));
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk/live/live.pid"));
  // The saves also left auto-save notes on HEAD.
  EXPECT_NE(repo.git({"notes", "--ref", "zelk", "show", "HEAD"}).find("Auto-save"), std::string::npos);
}


// Every request the stub saw, by path without the query.
struct Seen {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> targets;
  zelk_test::StubResponse answer(const zelk_test::StubRequest& r) {
    std::lock_guard lock(m);
    targets.push_back(r.method + " " + r.target.substr(0, r.target.find('?')));
    cv.notify_all();
    if (r.target.starts_with("/api/v2/crdt/pull")) return {200, R"({"ops":[],"cursor":0})", {}};
    return {200, "{}", {}};
  }
  bool wait_for(const std::string& target) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(60),
                       [&] { return std::find(targets.begin(), targets.end(), target) != targets.end(); });
  }
};

// --collab switches the mode on for the checkout, the watcher's saves reach the CRDT push loop
// and the pull loop asks the service; live stop switches the mode off again.
TEST(CliLiveE2E, CollabRunsTheCrdtLoopsOnTheWatchersSaves) {
  zelk_test::GitRepo repo;
  repo.write("README", "x\n");
  repo.git({"add", "README"});
  repo.git({"commit", "-qm", "init"});
  Seen seen;
  zelk_test::StubHttpServer stub([&](const zelk_test::StubRequest& r) { return seen.answer(r); });
  const zelk_e2e::Env env = zelk_e2e::joined(
      zelk_e2e::quiet_env(repo.home()), {{"ZELK_CLOUD_URL", stub.origin()}, {"ZELK_CLOUD_TOKEN", "tok"}, {"USER", "me"}});
  const stdfs::path marker = repo.root() / ".zelk/live/crdt_enabled";
  {
    LiveProcess live(repo.root(), env, true);
    ASSERT_TRUE(live.wait_for("[Zelk Live] User: ")) << live.output();
    EXPECT_NE(live.output().find("Collab: whole-file CRDT — entire tree syncs conflict-free\n"), std::string::npos)
        << live.output();
    EXPECT_EQ(zelk_test::read_text(marker), "1");
    ASSERT_TRUE(seen.wait_for("GET /api/v2/crdt/pull")) << live.output();
    repo.write("notes.md", "shared text\n");  // no source file: only the CRDT loop takes it
    ASSERT_TRUE(seen.wait_for("POST /api/v2/crdt/push")) << live.output();
    live.kill(SIGINT);
    live.wait_exit();
  }
  EXPECT_TRUE(stdfs::exists(marker)) << "the mode outlives the session";
  auto stopped = zelk_e2e::run_zelk({"live", "stop"}, repo.root(), repo.home());
  EXPECT_EQ(stopped.exit_code, 0);
  EXPECT_FALSE(stdfs::exists(marker));
}

}  // namespace
