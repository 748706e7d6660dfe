// zelk orchestrate run and resume end to end: the built program with fake `claude` and `gemini`
// on PATH and a stand-in `zelk` that answers plan, handover, pr-review and fix and passes every
// other command on to the built program, so an agent can pause the run from its own process.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "zelk_run.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;

const char* kAgent = R"SH(#!/bin/bash
name=__NAME__
if [ "$1" = "--version" ]; then echo "1.2.3"; exit 0; fi
n=$(( $(cat "$FAKE/$name.count" 2>/dev/null || echo 0) + 1 )); echo $n > "$FAKE/$name.count"
for a in "$@"; do printf '%s\n' "$a"; done > "$FAKE/$name.$n.argv"
echo "$name worked $n"
echo "line $name $n" >> notes.txt
mode=$(sed -n "${n}p" "$FAKE/$name.script" 2>/dev/null)
if [ "$mode" = pause ]; then zelk orchestrate pause >> "$FAKE/pause.out" 2>&1; fi
if [ "$mode" = block ]; then echo "$name $n" > "$FAKE/started"; read -r _ < "$FAKE/release"; fi
)SH";

const char* kZelk = R"(#!/bin/bash
case "$1" in
  plan) mkdir -p .zelk/plans && printf '%s' '{"waves":[{"action":"Refactor the store"},{"action":"write tests"},{"action":"migrate the callers"}]}' > .zelk/plans/ACTIVE_PLAN.json ;;
  handover) echo "<handover/>" ;;
  pr-review) echo '{"risk_score": 12, "invariant_violations": [], "total_changes": 2}' ;;
  fix) echo fixed ;;
  *) exec "$ZELK_REAL" "$@" ;;
esac
)";

// A local port that takes connections and never answers them: a request sent there waits for
// its own time-out.
class SilentPort {
 public:
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
      ADD_FAILURE() << "no silent port";
      return;
    }
    port_ = ntohs(at.sin_port);
  }
  ~SilentPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A program started in a process group of its own. Whatever the test's outcome, the group is
// killed at the end, so a daemon that misbehaves fails the test instead of leaving it (and the
// fake agents blocked on their FIFOs) waiting.
class Spawned {
 public:
  Spawned() = default;
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;
  ~Spawned() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    if (!status_) ::waitpid(pid_, nullptr, 0);
  }
  bool start(const char* program, posix_spawn_file_actions_t* files, char* const* argv, char* const* envp) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    const bool ok = ::posix_spawn(&pid_, program, files, &attr, argv, envp) == 0;
    posix_spawnattr_destroy(&attr);
    if (!ok) pid_ = -1;
    return ok;
  }
  pid_t pid() const { return pid_; }
  bool running() {
    if (status_) return false;
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) status_ = status;
    return got == 0;
  }
  // Its wait status once it ends; nothing if it still runs after `limit`.
  std::optional<int> wait(std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (running() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The first line written into the FIFO `fifo`, waited for no longer than `limit` nor than `writer`
// lives. The FIFO is opened for reading and writing, so the open waits for no writer.
std::optional<std::string> first_line(const stdfs::path& fifo, Spawned& writer, std::chrono::seconds limit) {
  const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const auto until = std::chrono::steady_clock::now() + limit;
  std::string got;
  std::optional<std::string> line;
  while (!line && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char buf[256];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
      if (const auto nl = got.find('\n'); nl != std::string::npos) line = got.substr(0, nl);
    } else if (!writer.running()) {
      break;
    }
  }
  ::close(fd);
  return line;
}

class OrchestrateRunE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("src/lib.rs", "fn main() {}\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "first"});
    stdfs::create_directories(bin);
    stdfs::create_directories(fake);
    for (const char* name : {"claude", "gemini"}) {
      std::string text = kAgent;
      text.replace(text.find("__NAME__"), 8, name);
      put(name, text);
    }
    put("zelk", kZelk);
  }
  void put(const std::string& name, const std::string& text) const {
    zelk_test::write_file(bin / name, text);
    stdfs::permissions(bin / name, stdfs::perms::owner_all);
  }
  zelk::proc::Output zelk(const std::vector<std::string>& args) const {
    return zelk_e2e::run_zelk(args, repo.root(), repo.home(),
                              {{"PATH", bin.string() + ":/usr/bin:/bin"}, {"FAKE", fake.string()}, {"ZELK_REAL", ZELK_BIN}});
  }
  zelk_test::GitRepo repo;
  stdfs::path bin = repo.outside() / "bin";
  stdfs::path fake = repo.outside() / "fake";
};

TEST_F(OrchestrateRunE2E, APauseFromTheAgentsProcessStopsTheRunAndResumeFinishesIt) {
  zelk_test::write_file(fake / "claude.script", "pause\n");
  auto run = zelk({"orchestrate", "run", "make the store sound", "--base", "main"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out.substr(run.out.find(" | ")), " | Status: Paused | Progress: 1/3 waves passed\n") << run.out;
  EXPECT_NE(run.err.find("Phase 3: Executing 3 waves...\n\n  Wave 1: Refactor the store \xE2\x86\x92 Claude Code\n"
                         "  Wave 2: write tests \xE2\x86\x92 Gemini CLI\n  Wave 3: migrate the callers \xE2\x86\x92 Claude Code\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(zelk_test::read_text(fake / "pause.out").rfind("Paused session ", 0), 0u);
  EXPECT_FALSE(stdfs::exists(fake / "gemini.count"));

  auto status = zelk({"orchestrate", "status"});
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_NE(status.out.find("| Status: Paused | Progress: 1/3 waves (33%) | Current: Wave 2 \xE2\x80\x94 write tests\n"),
            std::string::npos)
      << status.out;

  auto resumed = zelk({"orchestrate", "resume", "-b", "main"});
  ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
  EXPECT_NE(resumed.out.find("| Status: Completed | Progress: 3/3 waves passed\n"), std::string::npos) << resumed.out;
  // The quiet loop prints none of the run's own lines.
  EXPECT_EQ(resumed.err, "") << resumed.err;
  EXPECT_EQ(zelk_test::read_text(fake / "gemini.count"), "1\n");
  EXPECT_EQ(zelk_test::read_text(fake / "claude.count"), "2\n");

  auto after = zelk({"orchestrate", "status"});
  EXPECT_EQ(after.out, "No active orchestration session.\n");
  auto list = zelk({"orchestrate", "list"});
  EXPECT_NE(list.out.find("  Completed  make the store sound\n"), std::string::npos) << list.out;

  // Another reader takes the stored session as plain JSON.
  stdfs::path file;
  for (const auto& e : stdfs::directory_iterator(repo.root() / ".zelk" / "orchestrate")) {
    if (e.path().extension() == ".json") file = e.path();
  }
  ASSERT_FALSE(file.empty());
  auto py = zelk_test::run("python3", {"-c",
                                       "import json,sys; s=json.load(open(sys.argv[1])); "
                                       "print(s['status'], [w['status'] for w in s['waves']], s['mode'])",
                                       file.string()});
  EXPECT_EQ(py.out, "completed ['passed', 'passed', 'passed'] wave\n") << py.err;
}

// The daemon as a real process: an interrupt while a worker runs makes it wait for that worker,
// which still carries its issue to a pull request, and then stop cleanly. The release check is
// sent to a port that never answers, so the start-up's request is still waiting on its own
// thread when the interrupt comes, as on a slow network.
TEST_F(OrchestrateRunE2E, SymphonyRunWaitsForItsWorkerOnCtrlC) {
  const SilentPort release_check;
  ASSERT_EQ(::mkfifo((fake / "started").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((fake / "release").c_str(), 0600), 0);
  zelk_test::write_file(fake / "claude.script", "block\n");
  put("gh", "#!/bin/bash\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$FAKE/gh.argv\"\necho https://github.test/pr/1\n");
  const stdfs::path ws = repo.outside() / "ws";
  repo.write(".zelk/WORKFLOW.md", "---\ntracker:\n  project_slug: ENG\npolling:\n  interval_ms: 20\nworkspace:\n  root: " +
                                      ws.string() + "\n---\n");
  stdfs::create_directories(repo.home() / ".zelk" / "workspaces");
  zelk_test::StubHttpServer tracker([](const zelk_test::StubRequest& r) -> zelk_test::StubResponse {
    if (r.body.find("SymphonyPoll") != std::string::npos) {
      return {200, R"({"data": {"issues": {"nodes": [{"id": "i1", "identifier": "ENG-1", "title": "t", "state": {"name": "Todo"}}]}}})", {}};
    }
    if (r.body.find("TeamStates") != std::string::npos) {
      return {200, R"({"data": {"workflowStates": {"nodes": [{"id": "s1", "name": "In Progress"}, {"id": "s2", "name": "Human Review"}]}}})", {}};
    }
    if (r.body.find("UpdateIssue") != std::string::npos) return {200, R"({"data": {"issueUpdate": {"success": true}}})", {}};
    return {200, R"({"data": {"commentCreate": {"success": true}}})", {}};
  });
  const auto env = zelk_e2e::environment_block(zelk_e2e::joined(
      zelk_e2e::quiet_env(repo.home()), {{"PATH", bin.string() + ":/usr/bin:/bin"}, {"FAKE", fake.string()}, {"ZELK_REAL", ZELK_BIN},
                                         {"LINEAR_API_KEY", "lin_key"}, {"ZELK_LINEAR_URL", tracker.origin() + "/graphql"},
                                         {"ZELK_UPDATE_URL", release_check.url()}}));
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string err_file = (fake / "daemon.err").string();
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string cwd = repo.root().string();
  posix_spawn_file_actions_addchdir_np(&files, cwd.c_str());
  const char* argv[] = {ZELK_BIN, "symphony", "run", "--team", "ENG", nullptr};
  Spawned daemon;
  ASSERT_TRUE(daemon.start(ZELK_BIN, &files, const_cast<char* const*>(argv), envp.data()));
  posix_spawn_file_actions_destroy(&files);
  const auto started = first_line(fake / "started", daemon, std::chrono::seconds(120));
  ASSERT_EQ(started, "claude 1") << zelk_test::read_text(err_file);
  ASSERT_EQ(::kill(daemon.pid(), SIGINT), 0);
  // Held open until the daemon ends: the worker's agent may open its end after this write.
  const int release = ::open((fake / "release").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(release, 0);
  ASSERT_EQ(::write(release, "go\n", 3), 3);
  const std::optional<int> ended = daemon.wait(std::chrono::seconds(120));
  ::close(release);
  ASSERT_TRUE(ended) << "still running after the interrupt\n" << zelk_test::read_text(err_file);
  const int status = *ended;
  const std::string err = zelk_test::read_text(err_file);
  ASSERT_TRUE(WIFEXITED(status)) << err;
  EXPECT_EQ(WEXITSTATUS(status), 0) << err;
  EXPECT_NE(err.find("\nReceived shutdown signal...\n"), std::string::npos) << err;
  EXPECT_NE(err.find("  Waiting for i1 to finish...\n"), std::string::npos) << err;
  EXPECT_NE(err.find("\xF0\x9F\x8E\xB5 Zelk Symphony stopped.\n"), std::string::npos) << err;
  EXPECT_NE(zelk_test::read_text(fake / "gh.argv").find("--title\nENG-1: t\n"), std::string::npos);
  EXPECT_EQ(repo.git({"branch", "--list", "symphony/*", "--format=%(refname:short)"}), "symphony/ENG-1");
  auto py = zelk_test::run("python3", {"-c", "import json,sys; s=json.load(open(sys.argv[1])); print(s['running'], len(s['workers']))",
                                       (repo.home() / ".zelk" / "workspaces" / "DAEMON_STATE.json").string()});
  EXPECT_EQ(py.out, "False 1\n") << py.err;
}

}  // namespace
