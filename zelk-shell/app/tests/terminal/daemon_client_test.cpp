#include "terminal/daemon_client.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "terminal/terminals.hpp"
#include "terminal_support.hpp"
#include "zelk/fs.hpp"
#include "zelk_test/support.hpp"

namespace zelk_shell::terminal {
namespace {

namespace dc = daemon_client;
using testing::bytes;
using testing::WaitableEvents;

std::string stub_script() { return std::string(ZELK_SHELL_TERMINAL_TESTS_DIR) + "/daemon_stub.py"; }

// A child of the test: the Python stand-in, started and waited for.
class Stub {
 public:
  // The pipe is the start signal: the child's stdout is its write end, and the constructor does
  // not return until something has been read or the child is gone. A uid goes along as a last
  // decimal argument.
  Stub(const std::string& socket, const std::string& mode, std::optional<int> uid = std::nullopt) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    std::vector<std::string> args = {"python3", stub_script(), socket, mode};
    if (uid) args.push_back(std::to_string(*uid));
    // These pointers lead into the strings of args, so args must be complete before the loop and
    // must not change before the exec. execvp finds the end of the list by the closing null.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    // The child is a copy of the test process, so a failed exec must leave through _exit, which
    // skips the exit handlers and destructors inherited from the test.
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::execvp("python3", argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // With the parent's write end closed, a child that dies early makes this read return 0 and
    // fail the expectation; were it still open, the read would wait for ever.
    char buf[16] = {};
    EXPECT_GT(::read(out[0], buf, sizeof buf), 0);  // "ready"
    ::close(out[0]);
  }
  ~Stub() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

class DaemonClient : public ::testing::Test {
 protected:
  DaemonClient() {
    client.context.home = home.path();
    client.context.env["HOME"] = home.path().string();
    // The client looks for the daemon program here. Tests that need shell tools as well, or no
    // daemon at all, replace this value.
    client.context.env["PATH"] = ZELK_PTY_DAEMON_DIR;
    // Both paths are derived from the context, so HOME has to be set before they are asked for.
    socket = *dc::socket_path(client);
    pid_file = *dc::pid_path(client);
    // A Stub may be the first to use the socket path, with no daemon run before it. Mode 0755 then
    // gives other uids search permission on the scratch HOME.
    std::filesystem::create_directories(std::filesystem::path(socket).parent_path());
    ::chmod(home.path().c_str(), 0755);
  }
  // This body runs before the members are destroyed, so pid_file and the directory it lies in are
  // still there to be read.
  ~DaemonClient() override { stop_daemon(); }

  // A missing or empty pid file means there is nothing to stop. stoi takes the leading digits, so
  // a line feed after the number does no harm.
  void stop_daemon() {
    auto pid = zelk::fs::read_file(pid_file);
    if (pid && !pid->empty()) ::kill(std::stoi(*pid), SIGKILL);
  }
  // Counts starts by their log line, so a daemon that started and ended again still counts.
  // Without a log file the first getline fails and the result is 0.
  std::size_t daemon_starts() {
    std::ifstream log(home.path() / ".zelk/logs/pty-daemon.log");
    std::size_t n = 0;
    for (std::string line; std::getline(log, line);)
      if (line.find("starting (pid") != std::string::npos) ++n;
    return n;
  }

  zelk_test::TempDir home;
  dc::Client client;
  std::string socket;
  std::string pid_file;
};

TEST_F(DaemonClient, EnabledOnlyForTheFourExactWords) {
  zelk::repo::Context ctx;
  for (std::string on : {"1", "on", "yes", "true"}) {
    ctx.env["ZELK_USE_PTY_DAEMON"] = on;
    EXPECT_TRUE(dc::enabled(ctx)) << on;
  }
  // The match is on case and on the whole string: "On" differs by one capital and " 1" by a space.
  // An empty value counts as off, just like an unset one.
  for (std::string off : {"Yes", "TRUE", "0", "", " 1", "On"}) {
    ctx.env["ZELK_USE_PTY_DAEMON"] = off;
    EXPECT_FALSE(dc::enabled(ctx)) << off;
  }
  ctx.env.erase("ZELK_USE_PTY_DAEMON");
  EXPECT_FALSE(dc::enabled(ctx));
}

// The first call starts the daemon; eight first calls at once start one.
TEST_F(DaemonClient, FirstCallsStartOneDaemonAndLaterCallsReuseIt) {
  // All eight threads use the one fixture client, so they race both for the start of the daemon
  // and on the client object itself.
  std::vector<std::thread> callers;
  std::atomic<int> pongs{0};
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([&] {
      auto r = dc::ping(client);
      if (r && std::holds_alternative<dc::proto::resp::Pong>(*r)) ++pongs;
    });
  for (auto& c : callers) c.join();
  EXPECT_EQ(pongs.load(), 8);
  EXPECT_EQ(daemon_starts(), 1u);
  auto listed = dc::list_by_kind(client, dc::proto::SessionKind::plain);
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_TRUE(listed->empty());
  // A refusal by the daemon carries the prefix "server: ", where the client's own failures read
  // "io: " or "protocol: ". It must not be taken for a dead daemon, so the count of starts stays
  // at 1.
  auto w = dc::write_session(client, "nope", bytes("x"));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().display(), "server: unknown session: nope");
  EXPECT_EQ(daemon_starts(), 1u);
}

TEST_F(DaemonClient, WithoutTheProgramOrHomeNothingIsStarted) {
  client.context.env["PATH"] = home.path().string();
  const auto t0 = std::chrono::steady_clock::now();
  auto r = dc::ping(client);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "io: zelk-pty-daemon binary not found alongside zelk-shell");
  // A missing program must fail at once and not go through the wait for a socket, which takes
  // about two seconds in the test after this one.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  // PATH still leads nowhere, yet the error is now about HOME: the socket path is worked out
  // before the program is looked for. context.home is still set, so it is the variable that
  // counts.
  client.context.env.erase("HOME");
  auto no_home = dc::list_by_kind(client, dc::proto::SessionKind::plain);
  ASSERT_FALSE(no_home);
  EXPECT_EQ(no_home.error().display(), "protocol: no HOME");
}

TEST_F(DaemonClient, ADaemonThatNeverListensFailsAfterItsAttempts) {
  const auto bin = home.path() / "bin";
  std::filesystem::create_directories(bin);
  // This program opens no socket and writes no pid file, so stop_daemon cannot end it; its own
  // three-second limit does.
  ASSERT_TRUE(zelk::fs::write_bytes(bin / "zelk-pty-daemon", "#!/bin/sh\nexec sleep 3\n", {.mode = 0755}));
  client.context.env["PATH"] = bin.string();
  const auto t0 = std::chrono::steady_clock::now();
  auto r = dc::ping(client);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "protocol: daemon failed to bind " + socket);
  // A loaded machine can only lengthen the wait, so the lower bound alone is firm. It shows that
  // the client kept trying after the first failed connection.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1900));
}

// Each block ends its Stub before the next one takes over the same socket path.
TEST_F(DaemonClient, AnswersOfTheWrongKindAndFrameEdges) {
  {
    Stub stub(socket, "ok");
    auto r = dc::list_by_kind(client, dc::proto::SessionKind::plain);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "protocol: unexpected response: Ok");
  }
  {
    Stub stub(socket, "pong");
    auto r = dc::open_session(client, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "protocol: unexpected response: Pong");
  }
  {
    Stub stub(socket, "too_large");
    auto r = dc::ping(client);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "protocol: frame too large");
  }
  {
    // The counterpart of the too_large mode: this answer must still be decoded to a Pong.
    Stub stub(socket, "exact");
    auto r = dc::ping(client);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE(std::holds_alternative<dc::proto::resp::Pong>(*r));
  }
  {
    Stub stub(socket, "zero");
    auto r = dc::ping(client);
    ASSERT_FALSE(r);
    // Only the class of the error is fixed here; the words after the prefix are left open.
    EXPECT_TRUE(r.error().display().starts_with("protocol: ")) << r.error().display();
  }
  {
    Stub stub(socket, "err");
    auto r = dc::close_session(client, "s1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "server: unknown session: s1");
  }
  {
    // A daemon that never answers costs the exchange's time-out, not for ever.
    Stub stub(socket, "silent");
    // The limit stays on the fixture's client, so an exchange placed after this block would run
    // under 300 ms too.
    client.exchange_timeout = std::chrono::milliseconds(300);
    auto r = dc::ping(client);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "io: timed out");
  }
}

// Someone else's socket at our path is refused before a byte is sent: the
// open request would carry our environment.
TEST_F(DaemonClient, ASocketServedByAnotherUserIsRefusedBeforeSending) {
  if (::getuid() != 0) GTEST_SKIP() << "needs to listen as another user";
  Stub stub(socket, "pong", 65534);
  dc::proto::OpenReq req;
  req.env = {{"SECRET_KEY", "sk-test"}};
  auto r = dc::open_session(client, req);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("served by uid 65534"), std::string::npos) << r.error().display();
}

TEST_F(DaemonClient, MergedEnvironmentDropsTermAndColortermButKeepsTheCallersOwn) {
  zelk::repo::Context ctx;
  ctx.env = {{"A", "1"}, {"COLORTERM", "x"}, {"TERM", "dumb"}, {"Z", "2"}};
  // The filter touches only the context's variables: A and Z stay in their order, the context's
  // TERM and COLORTERM go, and then the caller's pairs follow as given, TERM=vt100 included.
  auto env = dc::merge_env(ctx, {{"TERM", "vt100"}, {"B", "3"}});
  EXPECT_EQ(env, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"Z", "2"}, {"TERM", "vt100"}, {"B", "3"}}));
}

// Terminals through the real daemon: output, a 10 MiB write that arrives
// whole, and after a restart of the desktop side a re-attach that replays the
// kept output once.
TEST_F(DaemonClient, DaemonTerminalsTakeLargeWritesAndReattachAfterARestart) {
  zelk::runtime::Runtime runtime{2, 2};
  auto events = std::make_shared<WaitableEvents>();
  auto host = std::make_shared<Host>();
  host->context = client.context;
  host->context.env["ZELK_USE_PTY_DAEMON"] = "1";
  // The terminal's script needs stty, head, wc and sleep, so the system directories join the
  // daemon's own.
  host->context.env["PATH"] = std::string(ZELK_PTY_DAEMON_DIR) + ":/usr/bin:/bin";
  host->client = client;
  // Copied after the changes above: host and client must agree on HOME and PATH to reach the same
  // daemon.
  host->client.context = host->context;
  host->events = events;
  host->runtime = &runtime;
  host->log = [](std::string_view line) { ADD_FAILURE() << line; };
  host->resolve_launch = [](const std::string&, const std::optional<std::string>&) {
    // Raw mode lets the bytes through without line editing, and with echo off they do not come
    // back as output. wc prints 10485760 (10 * 1024 * 1024) only if every byte arrived, and the
    // final sleep keeps the session alive for the re-attach.
    return LaunchRecord{"/bin/sh", {"-c", "stty raw -echo; echo ready; head -c 10485760 | wc -c; exec sleep 600"}, {}, false};
  };
  std::string id;
  {
    PtyRegistry registry;
    auto h = pty_open(host, registry, {});
    ASSERT_TRUE(h) << h.error();
    id = h->id;
    EXPECT_FALSE(h->reconnected);
    // "ready" is printed after stty, so nothing is written while the terminal is still in line
    // mode.
    ASSERT_TRUE(events->wait_output(id, "ready"));
    std::vector<std::uint8_t> big(10 * 1024 * 1024);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>('a' + i % 26);
    auto w = pty_write(*host, registry, id, std::move(big));
    ASSERT_TRUE(w) << w.error();
    ASSERT_TRUE(events->wait_output(id, "10485760"));
    auto listed = pty_list_alive_plain(*host, registry);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].idle_ms.has_value());
    // The desktop side goes away; its forwarder with it.
    std::lock_guard lock(registry.daemon_mutex);
    // Only the forwarder stops. pty_close is not called, so the session lives on in the daemon
    // after this registry is gone.
    registry.daemon_sessions.at(id).forwarder->abort();
  }
  // A fresh sink, because the old one already holds the number that the replay is to bring.
  auto again = std::make_shared<WaitableEvents>();
  host->events = again;
  PtyRegistry registry;
  // Known only to the daemon now.
  auto listed = pty_list_alive_plain(*host, registry);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_FALSE(listed[0].idle_ms.has_value());
  OpenArgs reattach;
  reattach.reconnect_id = id;
  auto h = pty_open(host, registry, reattach);
  ASSERT_TRUE(h) << h.error();
  EXPECT_TRUE(h->reconnected);
  EXPECT_EQ(h->id, id);
  ASSERT_TRUE(again->wait_output(id, "10485760"));
  // A second open of the same id finds it registered and starts nothing.
  auto twice = pty_open(host, registry, reattach);
  ASSERT_TRUE(twice);
  EXPECT_TRUE(twice->reconnected);
  {
    std::lock_guard lock(again->mutex);
    const std::string& out = again->output[id];
    // First and last match at the same place means the number came once, so the second open
    // replayed nothing. The wait above has already shown that it is present.
    EXPECT_EQ(out.find("10485760"), out.rfind("10485760"));
  }
  pty_close(*host, registry, id);
  EXPECT_TRUE(pty_list_alive_plain(*host, registry).empty());
  runtime.join();
}

// Agent terminals: an exited in-process one is left out, a registry daemon
// session that the daemon lists too appears once with its idle time, and
// one only the daemon holds has none.
TEST_F(DaemonClient, AgentTerminalListingMergesTheRegistryAndTheDaemon) {
  auto host = std::make_shared<Host>();
  host->context = client.context;
  host->context.env["PATH"] = std::string(ZELK_PTY_DAEMON_DIR) + ":/usr/bin:/bin";
  host->client = client;
  host->client.context = host->context;
  dc::proto::OpenReq req;
  req.agent_id = "claude";
  req.repo_root = "/r";
  req.bin = "/bin/sh";
  req.args = {"-c", "exec sleep 600"};
  auto held = dc::open_session(host->client, req);
  ASSERT_TRUE(held) << held.error().display();
  // The same request again gives a second session; only the first is entered in the registry
  // below.
  auto only_daemon = dc::open_session(host->client, req);
  ASSERT_TRUE(only_daemon) << only_daemon.error().display();

  AgentPtyRegistry agents;
  auto pair = zelk::pty::open(24, 80);
  ASSERT_TRUE(pair);
  auto exited = zelk::pty::spawn({"/bin/sh", {"-c", "exit 0"}, {"PATH=/bin"}, "/"}, pair->slave.get());
  ASSERT_TRUE(exited);
  (*exited)->reap_when_exited();
  auto running = zelk::pty::spawn({"/bin/sh", {"-c", "exec sleep 600"}, {"PATH=/bin"}, "/"}, pair->slave.get());
  ASSERT_TRUE(running);
  // This last activity lies a minute ahead of the clock. A plain unsigned difference would wrap
  // round to a huge idle time; the listing is expected to give 0.
  const std::uint64_t later = host->now_ms() + 60000;
  agents.sessions["gone"] = std::make_shared<AgentPtySession>(AgentPtySession{"a", "/r", *exited, std::make_shared<std::atomic<std::uint64_t>>(0)});
  agents.sessions["live"] = std::make_shared<AgentPtySession>(AgentPtySession{"a", "/r", *running, std::make_shared<std::atomic<std::uint64_t>>(later)});
  agents.daemon_sessions[*held] = AgentDaemonSession{"claude", "/r", std::make_shared<std::atomic<std::uint64_t>>(0)};
  auto listed = pty_list_alive(*host, agents);
  // Of the entries "gone", "live", held and only_daemon the first has exited, and held is known to
  // both sides but counts once, which leaves three.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].session_id, "live");
  EXPECT_EQ(listed[0].kind, "in_process");
  EXPECT_EQ(listed[0].idle_ms, 0u);  // activity after the listing began
  EXPECT_EQ(listed[1].session_id, *held);
  EXPECT_TRUE(listed[1].idle_ms.has_value());
  EXPECT_EQ(listed[2].session_id, *only_daemon);
  EXPECT_FALSE(listed[2].idle_ms.has_value());
  EXPECT_EQ(listed[2].agent_id, "claude");
  // The test spawned this child itself, so it must also end and reap it.
  zelk::pty::hangup_and_reap(*running);
}

}  // namespace
}  // namespace zelk_shell::terminal
