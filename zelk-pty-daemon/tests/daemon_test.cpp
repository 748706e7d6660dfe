// The daemon with real programs on real pseudo-terminals: in process for the
// sessions and streams, and as the built program for start-up, the lock, the
// peer check and running out of descriptors.

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zelk_pty_daemon/proto.hpp"
#include "zelk_pty_daemon/server.hpp"

extern char** environ;

namespace proto = zelk_pty_daemon::proto;
namespace server = zelk_pty_daemon::server;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct TempHome {
  stdfs::path dir;
  TempHome() {
    std::string t = (stdfs::temp_directory_path() / "ptyd-XXXXXX").string();
    dir = ::mkdtemp(t.data());
  }
  ~TempHome() {
    std::error_code ec;
    stdfs::remove_all(dir, ec);
  }
  std::string str() const { return dir.string(); }
};

std::string read_file(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int connect_to(const std::string& path) {
  auto connected = proto::connect(path);
  if (!connected) return -1;
  const int fd = *connected;
  // No read waits for ever: a missing answer fails the test instead of hanging it.
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

struct Conn {
  int fd = -1;
  explicit Conn(const std::string& path) : fd(connect_to(path)) {}
  ~Conn() {
    if (fd >= 0) ::close(fd);
  }
  proto::Response ask(const proto::Request& r) {
    EXPECT_TRUE(proto::send(fd, r));
    auto got = proto::recv_response(fd);
    EXPECT_TRUE(got) << (got ? "" : got.error().message);
    return got ? *got : proto::Response{proto::resp::Err{"no answer"}};
  }
  // True when the peer closed with nothing more to read.
  bool closed_by_peer() {
    char c;
    return ::read(fd, &c, 1) == 0;
  }
};

std::string err_of(const proto::Response& r) {
  auto* e = std::get_if<proto::resp::Err>(&r);
  return e ? e->message : "";
}

proto::OpenReq bash(std::string script, std::string home) {
  proto::OpenReq o;
  o.agent_id = "agent-1";
  o.repo_root = home;
  o.bin = "bash";
  o.args = {"--noprofile", "--norc", "-c", std::move(script)};
  o.cols = 80;
  o.rows = 24;
  return o;
}

std::vector<std::string> our_environ() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

struct InProcess {
  TempHome home;
  std::vector<std::string> lines;
  std::mutex mutex;
  std::unique_ptr<server::Daemon> daemon;
  InProcess() {
    server::Options o;
    o.home = home.str();
    o.environ = our_environ();
    o.log = [this](std::string_view l) {
      std::lock_guard lock(mutex);
      lines.emplace_back(l);
    };
    auto d = server::Daemon::start(std::move(o));
    EXPECT_TRUE(d) << (d ? "" : d.error().message);
    if (d) daemon = std::move(*d);
  }
  const std::string& sock() const { return daemon->socket(); }
  std::string open(const proto::OpenReq& o) {
    Conn c(sock());
    auto r = c.ask(proto::req::Open{o});
    auto* opened = std::get_if<proto::resp::Opened>(&r);
    EXPECT_TRUE(opened) << err_of(r);
    return opened ? opened->session_id : "";
  }
  bool logged(std::string_view needle) {
    std::lock_guard lock(mutex);
    for (const auto& l : lines)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }
};

// A subscription: its answer, then the events as they come.
struct Subscriber {
  Conn conn;
  proto::Response answer;
  Subscriber(const std::string& sock, const std::string& id) : conn(sock) {
    answer = conn.ask(proto::req::Subscribe{id});
  }
  std::optional<proto::Event> next() {
    auto e = proto::recv_event(conn.fd);
    if (!e) return std::nullopt;
    return *e;
  }
  // Reads events until `done` says so or the stream ends; the bytes seen.
  std::string read_until(const std::function<bool(const std::string&, bool exited)>& done, bool* exited = nullptr) {
    std::string seen;
    bool ex = false;
    while (!done(seen, ex)) {
      auto e = next();
      if (!e) break;
      if (auto* b = std::get_if<proto::event::Bytes>(&*e)) seen.append(b->data.begin(), b->data.end());
      if (std::holds_alternative<proto::event::Exit>(*e)) ex = true;
    }
    if (exited) *exited = ex;
    return seen;
  }
};

template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return f();
}

std::vector<std::string> listed(const std::string& sock) {
  Conn c(sock);
  auto r = c.ask(proto::req::List{});
  auto* s = std::get_if<proto::resp::Sessions>(&r);
  return s ? s->ids : std::vector<std::string>{};
}

TEST(Scrollback, TrimsPastTwoMebibytesToTheLastOne) {
  std::vector<char> sb;
  std::string chunk(8192, 'a');
  for (std::size_t i = 0; i < server::kScrollbackHigh / chunk.size(); ++i) server::append_scrollback(sb, chunk.data(), chunk.size());
  ASSERT_EQ(sb.size(), server::kScrollbackHigh);  // exactly 2 MiB is kept whole
  sb[sb.size() - server::kScrollbackKeep + 1] = 'k';
  server::append_scrollback(sb, "z", 1);
  ASSERT_EQ(sb.size(), server::kScrollbackKeep);
  EXPECT_EQ(sb[0], 'k');
  EXPECT_EQ(sb.back(), 'z');
  // However long the output, the buffer never grows past a full scrollback and a chunk.
  for (int i = 0; i < 1000; ++i) server::append_scrollback(sb, chunk.data(), chunk.size());
  EXPECT_LE(sb.capacity(), server::kScrollbackHigh + server::kReadChunk);
  EXPECT_LE(sb.size(), server::kScrollbackHigh);
}

TEST(DaemonRequests, AnswersInOrderAndNamesUnknownSessions) {
  InProcess d;
  Conn c(d.sock());
  // Three requests written back to back are answered in order.
  std::string burst;
  for (const proto::Request& r : {proto::Request{proto::req::Ping{}}, proto::Request{proto::req::List{}},
                                  proto::Request{proto::req::PreRelaunch{}}})
    burst += proto::frame(proto::encode(r));
  ASSERT_EQ(::write(c.fd, burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
  auto a = proto::recv_response(c.fd), b = proto::recv_response(c.fd), e = proto::recv_response(c.fd);
  ASSERT_TRUE(a && b && e);
  EXPECT_TRUE(std::holds_alternative<proto::resp::Pong>(*a));
  EXPECT_TRUE(std::get<proto::resp::Sessions>(*b).ids.empty());
  EXPECT_EQ(std::get<proto::resp::PreRelaunchAck>(*e).count, 0u);
  EXPECT_TRUE(std::get<proto::resp::SessionsDetailed>(c.ask(proto::req::ListDetailed{})).sessions.empty());
  EXPECT_EQ(err_of(c.ask(proto::req::Write{"nope", {1}})), "unknown session: nope");
  EXPECT_EQ(err_of(c.ask(proto::req::Resize{"nope", 1, 1})), "unknown session: nope");
  EXPECT_EQ(err_of(c.ask(proto::req::Close{"nope"})), "unknown session: nope");
  auto missing = c.ask(proto::req::Open{bash("", d.home.str())});
  EXPECT_TRUE(std::holds_alternative<proto::resp::Opened>(missing));
  proto::OpenReq bad = bash("", d.home.str());
  bad.bin = "no-such-program-here";
  EXPECT_EQ(err_of(c.ask(proto::req::Open{bad})), "spawn no-such-program-here: No such file or directory");
  // An unknown subscription answers and closes.
  Subscriber s(d.sock(), "ghost");
  EXPECT_EQ(err_of(s.answer), "unknown session: ghost");
  EXPECT_TRUE(s.conn.closed_by_peer());
}

TEST(DaemonFrames, BadFramesEndOnlyTheirConnection) {
  InProcess d;
  struct Case {
    std::string bytes;
    std::string logged;  // empty: the end is silent
  } cases[] = {
      {std::string("\x01\x00\x00\x01", 4), "[pty-daemon] conn: frame too large"},
      {std::string("\0\0\0\0", 4), "[pty-daemon] conn: "},
      {std::string("\0\0", 2), ""},
      {std::string("\0\0\0\x0f{\"kind\"", 11), "[pty-daemon] conn: early eof"},
      {proto::frame(R"({"kind":"ping","kind":"ping"})"), "duplicate field `kind`"},
      {proto::frame(R"({"kind":"write","session_id":"s","data":[256]})"), "[pty-daemon] conn: "},
  };
  for (const auto& c : cases) {
    const std::size_t before = d.lines.size();
    Conn conn(d.sock());
    ASSERT_EQ(::write(conn.fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    ::shutdown(conn.fd, SHUT_WR);
    EXPECT_TRUE(conn.closed_by_peer());  // no answer, the connection closes
    if (c.logged.empty()) {
      // The other connections still work, and nothing was written about this one.
      Conn other(d.sock());
      EXPECT_TRUE(std::holds_alternative<proto::resp::Pong>(other.ask(proto::req::Ping{})));
      std::lock_guard lock(d.mutex);
      EXPECT_EQ(d.lines.size(), before);
    } else {
      EXPECT_TRUE(eventually([&] { return d.logged(c.logged); })) << c.logged;
    }
  }
  // A frame of exactly 16 MiB is read and answered.
  std::string body = R"({"kind":"ping"})";
  body.resize(proto::kMaxFrame, ' ');
  Conn big(d.sock());
  const std::string f = proto::frame(body);
  std::thread w([&] {
    std::size_t off = 0;
    while (off < f.size()) {
      ssize_t n = ::write(big.fd, f.data() + off, f.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
  });
  auto pong = proto::recv_response(big.fd);
  w.join();
  ASSERT_TRUE(pong) << pong.error().message;
  EXPECT_TRUE(std::holds_alternative<proto::resp::Pong>(*pong));
}

TEST(DaemonSessions, BashRunsWritesAndExits) {
  InProcess d;
  proto::OpenReq o = bash("export PS1=; exec bash --noprofile --norc -i", d.home.str());
  o.env = {{"TERM", "dumb"}, {"ZELK_T", "v1"}};
  o.session_kind = proto::SessionKind::plain;
  o.label = "shell";
  const std::string id = d.open(o);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(id.size(), 36u);

  Subscriber sub(d.sock(), id);
  ASSERT_TRUE(std::holds_alternative<proto::resp::Subscribed>(sub.answer));
  Conn w(d.sock());
  const std::string line = "echo \"got-$((6*7))-$TERM-$ZELK_T-$COLORTERM-$PWD\"\r";
  EXPECT_TRUE(std::holds_alternative<proto::resp::Ok>(w.ask(proto::req::Write{id, proto::Bytes(line.begin(), line.end())})));
  EXPECT_TRUE(std::holds_alternative<proto::resp::Ok>(w.ask(proto::req::Write{id, {}})));
  EXPECT_TRUE(std::holds_alternative<proto::resp::Ok>(w.ask(proto::req::Resize{id, 100, 30})));
  const std::string want = "got-42-dumb-v1-truecolor-" + d.home.str();
  std::string seen = sub.read_until([&](const std::string& s, bool) { return s.find(want) != std::string::npos; });
  EXPECT_NE(seen.find(want), std::string::npos) << seen;

  auto detailed = std::get<proto::resp::SessionsDetailed>(w.ask(proto::req::ListByKind{proto::SessionKind::plain}));
  ASSERT_EQ(detailed.sessions.size(), 1u);
  EXPECT_EQ(detailed.sessions[0], (proto::SessionInfo{id, "agent-1", d.home.str(), proto::SessionKind::plain, "shell", std::nullopt}));
  EXPECT_TRUE(std::get<proto::resp::SessionsDetailed>(w.ask(proto::req::ListByKind{proto::SessionKind::agent})).sessions.empty());

  const std::string bye = "exit\r";
  EXPECT_TRUE(std::holds_alternative<proto::resp::Ok>(w.ask(proto::req::Write{id, proto::Bytes(bye.begin(), bye.end())})));
  bool exited = false;
  sub.read_until([](const std::string&, bool ex) { return ex; }, &exited);
  EXPECT_TRUE(exited);
  EXPECT_TRUE(sub.conn.closed_by_peer());
  EXPECT_TRUE(eventually([&] { return listed(d.sock()).empty(); }));
  EXPECT_EQ(err_of(w.ask(proto::req::Write{id, {1}})), "unknown session: " + id);
}

// 3 MiB of output, raw, known byte for byte: a subscriber from the start sees
// all of it without gap or repeat; one that attaches afterwards (a restarted
// client) gets the last 1 MiB once, then live output.
TEST(DaemonSessions, ReplayThenLiveWithoutGapOrRepeat) {
  InProcess d;
  const std::size_t lines = 3 * 1024 * 1024 / 8;
  const std::string script =
      "stty raw -echo; read -r go; python3 -c \"import sys; sys.stdout.buffer.write(b''.join(b'%07d\\n' % i for i in "
      "range(" + std::to_string(lines) + ")))\"; read -r more; printf TAIL; read -r end";
  const std::string id = d.open(bash(script, d.home.str()));
  std::string expected;
  for (std::size_t i = 0; i < lines; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%07zu\n", i);
    expected += buf;
  }
  ASSERT_EQ(expected.size(), 3u * 1024 * 1024);

  Subscriber first(d.sock(), id);
  ASSERT_TRUE(std::holds_alternative<proto::resp::Subscribed>(first.answer));
  // stty must have switched the terminal before input goes in: wait for raw mode by asking the terminal.
  Conn w(d.sock());
  auto write = [&](std::string s) { return w.ask(proto::req::Write{id, proto::Bytes(s.begin(), s.end())}); };
  // "go" may reach the terminal before stty ran; the line discipline keeps it either way.
  ASSERT_TRUE(std::holds_alternative<proto::resp::Ok>(write("go\n")));
  std::string seen = first.read_until([&](const std::string& s, bool) { return s.size() >= expected.size(); });
  ASSERT_EQ(seen.size(), expected.size());
  EXPECT_TRUE(seen == expected);

  Subscriber again(d.sock(), id);
  ASSERT_TRUE(std::holds_alternative<proto::resp::Subscribed>(again.answer));
  auto replay = again.next();
  ASSERT_TRUE(replay);
  auto& bytes = std::get<proto::event::Bytes>(*replay).data;
  ASSERT_EQ(bytes.size(), server::kScrollbackKeep);
  EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == expected.substr(expected.size() - server::kScrollbackKeep));
  // Then live events only: both subscribers get the same next output once.
  ASSERT_TRUE(std::holds_alternative<proto::resp::Ok>(write("m\n")));
  EXPECT_EQ(again.read_until([](const std::string& s, bool) { return s.size() >= 4; }), "TAIL");
  EXPECT_EQ(first.read_until([](const std::string& s, bool) { return s.size() >= 4; }), "TAIL");
  Conn c(d.sock());
  EXPECT_TRUE(std::holds_alternative<proto::resp::Ok>(c.ask(proto::req::Close{id})));
  EXPECT_EQ(err_of(c.ask(proto::req::Close{id})), "unknown session: " + id);
  bool exited = false;
  again.read_until([](const std::string&, bool ex) { return ex; }, &exited);
  EXPECT_TRUE(exited);
}

// A client that goes away (the desktop program restarting) leaves the
// session running; the next one finds it, gets what it missed once, then
// the output that follows.
TEST(DaemonSessions, ReattachAfterAClientRestart) {
  InProcess d;
  const std::string id = d.open(bash("stty -echo; while read -r line; do echo \"seen:$line\"; done", d.home.str()));
  auto say = [&](std::string text) {
    Conn w(d.sock());
    text += "\r";
    return w.ask(proto::req::Write{id, proto::Bytes(text.begin(), text.end())});
  };
  {
    Subscriber before(d.sock(), id);
    say("one");
    before.read_until([](const std::string& s, bool) { return s.find("seen:one") != std::string::npos; });
  }  // the client is gone
  say("two");
  Subscriber other(d.sock(), "not-" + id);
  EXPECT_EQ(err_of(other.answer), "unknown session: not-" + id);
  const auto ids = listed(d.sock());
  ASSERT_EQ(ids, std::vector<std::string>{id});
  Subscriber after(d.sock(), id);
  ASSERT_TRUE(std::holds_alternative<proto::resp::Subscribed>(after.answer));
  std::string seen = after.read_until([](const std::string& s, bool) { return s.find("seen:two") != std::string::npos; });
  // The replay may or may not hold "two" yet; either way each line comes once.
  say("three");
  seen += after.read_until([](const std::string& s, bool) { return s.find("seen:three") != std::string::npos; });
  for (const char* line : {"seen:one", "seen:two", "seen:three"}) {
    const auto at = seen.find(line);
    EXPECT_NE(at, std::string::npos) << line << " in " << seen;
    EXPECT_EQ(seen.find(line, at + 1), std::string::npos) << line << " twice in " << seen;
  }
  Conn c(d.sock());
  c.ask(proto::req::Close{id});
}

TEST(DaemonSessions, EmptyScrollbackHasNoReplayEvent) {
  InProcess d;
  const std::string fifo = (d.home.dir / "go").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The program prints nothing until the test opens the FIFO.
  const std::string id = d.open(bash("read -r x < " + fifo + "; printf late; read -r y", d.home.str()));
  Subscriber s(d.sock(), id);
  ASSERT_TRUE(std::holds_alternative<proto::resp::Subscribed>(s.answer));
  { std::ofstream(fifo) << "x\n"; }
  auto first = s.next();
  ASSERT_TRUE(first);
  auto& b = std::get<proto::event::Bytes>(*first).data;
  EXPECT_EQ(std::string(b.begin(), b.end()), "late");
  Conn w(d.sock());
  w.ask(proto::req::Close{id});
}

// Where the program starts: its own directory when it is one, else the
// repository, and the home directory (with a warning) in place of anything
// that is not a directory. Its terminal has the size asked for.
TEST(DaemonSessions, WorkingDirectoryAndTerminalSize) {
  InProcess d;
  const stdfs::path repo = d.home.dir / "repo", sub = d.home.dir / "sub", file = d.home.dir / "file";
  stdfs::create_directories(repo);
  stdfs::create_directories(sub);
  std::ofstream(file) << "x";
  struct Case {
    std::string repo_root;
    std::optional<std::string> cwd;
    std::string dir;
    std::string warning;
  } cases[] = {
      {repo.string(), std::nullopt, repo.string(), ""},
      {repo.string(), sub.string(), sub.string(), ""},
      {repo.string(), file.string(), d.home.str(), "[spawn_dir] WARNING: requested spawn root \"" + file.string() + "\""},
      {"  ", std::nullopt, d.home.str(), "[spawn_dir] WARNING: empty spawn root"},
  };
  for (const auto& c : cases) {
    proto::OpenReq o = bash("stty -echo; read -r go; echo \"at:$PWD:$(stty size):\"; read -r end", c.repo_root);
    o.cwd = c.cwd;
    o.rows = 33;
    o.cols = 99;
    const std::string id = d.open(o);
    Subscriber s(d.sock(), id);
    Conn w(d.sock());
    EXPECT_TRUE(std::holds_alternative<proto::resp::Ok>(w.ask(proto::req::Resize{id, 101, 35})));
    const std::string go = "go\r";
    w.ask(proto::req::Write{id, proto::Bytes(go.begin(), go.end())});
    const std::string want = "at:" + c.dir + ":35 101:";
    const std::string seen = s.read_until([&](const std::string& t, bool ex) { return ex || t.find(want) != std::string::npos; });
    EXPECT_NE(seen.find(want), std::string::npos) << seen;
    if (!c.warning.empty()) {
      EXPECT_TRUE(d.logged(c.warning)) << c.warning;
    }
    auto info = std::get<proto::resp::SessionsDetailed>(w.ask(proto::req::ListDetailed{}));
    ASSERT_EQ(info.sessions.size(), 1u);
    EXPECT_EQ(info.sessions[0].cwd, c.cwd);  // as asked, not the directory used
    w.ask(proto::req::Close{id});
    EXPECT_TRUE(eventually([&] { return listed(d.sock()).empty(); }));
  }
}

// Programs that stop reading their terminal do not hold the daemon: more
// such writes than there are workers wait, and everyone else is answered.
TEST(DaemonSessions, WritesToTerminalsNobodyReadsHoldNoWorker) {
  InProcess d;
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) {
    ids.push_back(d.open(bash("stty raw -echo; printf raw; exec sleep 600", d.home.str())));
    // A terminal still in line mode throws away what overflows its line
    // rather than making the writer wait, so the writes start once it is raw.
    Subscriber s(d.sock(), ids.back());
    const std::string seen = s.read_until([](const std::string& t, bool ex) { return ex || t.find("raw") != std::string::npos; });
    ASSERT_NE(seen.find("raw"), std::string::npos) << seen;
  }
  std::vector<std::unique_ptr<Conn>> writers;
  const proto::Bytes mib(1024 * 1024, 'x');
  for (const auto& id : ids) {
    writers.push_back(std::make_unique<Conn>(d.sock()));
    ASSERT_TRUE(proto::send(writers.back()->fd, proto::req::Write{id, mib}));
  }
  for (int i = 0; i < 3; ++i) {
    Conn c(d.sock());
    EXPECT_TRUE(std::holds_alternative<proto::resp::Pong>(c.ask(proto::req::Ping{})));
    EXPECT_EQ(listed(d.sock()).size(), ids.size());
  }
  // Closing the sessions ends the waiting writes with an error answer.
  Conn c(d.sock());
  for (const auto& id : ids) c.ask(proto::req::Close{id});
  for (auto& w : writers) {
    auto r = proto::recv_response(w->fd);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(std::holds_alternative<proto::resp::Err>(*r));
  }
}

// A subscriber that stops reading while the session writes thousands of
// chunks loses the oldest, the daemon says so, other clients are answered
// meanwhile, and the stream goes on with later output.
TEST(DaemonSessions, ASubscriberThatFallsBehindIsToldInTheLogOnly) {
  InProcess d;
  const std::string fifo = (d.home.dir / "go").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string id = d.open(bash("stty raw -echo; read -r x < " + fifo +
                                         "; head -c 16000000 /dev/zero; printf END; read -r y",
                                     d.home.str()));
  Subscriber slow(d.sock(), id);
  ASSERT_TRUE(std::holds_alternative<proto::resp::Subscribed>(slow.answer));
  { std::ofstream(fifo) << "x\n"; }
  // All the output has passed once the scrollback ends with the marker.
  EXPECT_TRUE(eventually(
      [&] {
        Subscriber probe(d.sock(), id);
        auto replay = probe.next();
        if (!replay) return false;
        auto* b = std::get_if<proto::event::Bytes>(&*replay);
        return b && b->data.size() >= 3 && std::string(b->data.end() - 3, b->data.end()) == "END";
      },
      60s));
  {
    Conn other(d.sock());
    EXPECT_TRUE(std::holds_alternative<proto::resp::Pong>(other.ask(proto::req::Ping{})));
  }
  // Said while it still reads nothing.
  EXPECT_TRUE(eventually([&] { return d.logged("[pty-daemon] subscriber lagged, dropped 1024 events for " + id); }));
  std::string seen = slow.read_until([](const std::string& s, bool) { return s.ends_with("END"); });
  EXPECT_TRUE(seen.ends_with("END"));
  EXPECT_LT(seen.size(), 16000003u);  // events were lost, not delivered late
  EXPECT_TRUE(eventually([&] { return d.logged("[pty-daemon] subscriber lagged, dropped "); }));
  EXPECT_TRUE(d.logged(" events for " + id));
  Conn c(d.sock());
  c.ask(proto::req::Close{id});
}

// Lists the children of this process that are zombies, and those still alive.
std::pair<int, int> children_state() {
  int zombies = 0, alive = 0;
  const std::string me = std::to_string(::getpid());
  for (const auto& e : stdfs::directory_iterator("/proc")) {
    const std::string stat = read_file(e.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid != me) continue;
    (state == "Z" ? zombies : alive)++;
  }
  return {zombies, alive};
}

TEST(DaemonSessions, NoZombieAfterFiftySessions) {
  InProcess d;
  std::vector<std::string> closed;
  for (int i = 0; i < 50; ++i) {
    // Half end by themselves; half are closed while running, one of those ignoring the hang-up.
    const std::string script = i % 2 ? "exit 3" : (i == 10 ? "trap '' HUP; while :; do sleep 1; done" : "sleep 600");
    const std::string id = d.open(bash(script, d.home.str()));
    if (i % 2 == 0) closed.push_back(id);
  }
  Conn c(d.sock());
  for (const auto& id : closed) EXPECT_TRUE(std::holds_alternative<proto::resp::Ok>(c.ask(proto::req::Close{id})));
  EXPECT_TRUE(eventually([&] { return listed(d.sock()).empty(); }));
  EXPECT_TRUE(eventually([&] { return children_state() == std::pair{0, 0}; }, 20s))
      << children_state().first << " zombies, " << children_state().second << " alive";
}

// ---- the program --------------------------------------------------------------

struct Program {
  pid_t pid = -1;
  stdfs::path log;
  int status = -1;

  // Starts the daemon with `home` (none: HOME unset), optionally as another
  // user or with a small descriptor limit.
  Program(const std::optional<std::string>& home, const stdfs::path& log_path, rlim_t nofile = 0) : log(log_path) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
      if (!std::string_view(*e).starts_with("HOME=")) env.emplace_back(*e);
    if (home) env.push_back("HOME=" + *home);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid = ::fork();
    if (pid == 0) {
      ::dup2(out, 2);
      if (nofile) {
        rlimit r{nofile, nofile};
        ::setrlimit(RLIMIT_NOFILE, &r);
      }
      char* argv[] = {const_cast<char*>(ZELK_PTY_DAEMON_BIN), nullptr};
      ::execve(ZELK_PTY_DAEMON_BIN, argv, envp.data());
      ::_exit(127);
    }
    ::close(out);
  }
  ~Program() { stop(); }
  std::string err() const { return read_file(log); }
  // The exit status once it has ended, within the limit.
  std::optional<int> ended(std::chrono::milliseconds limit = 15s) {
    if (status >= 0) return WEXITSTATUS(status);
    bool done = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!done) return std::nullopt;
    return WEXITSTATUS(status);
  }
  void stop() {
    if (status < 0 && pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
  }
  bool listening() {
    return eventually([&] { return err().find("[pty-daemon] listening at") != std::string::npos; });
  }
};

TEST(DaemonProgram, StartsLocksAndRefusesASecond) {
  TempHome home;
  const std::string sock = *proto::socket_path(home.str());
  Program first(home.str(), home.dir / "first.log");
  ASSERT_TRUE(first.listening()) << first.err();
  const std::string err = first.err();
  EXPECT_EQ(err.find("[zelk-pty-daemon] 0.19.55 starting (pid " + std::to_string(first.pid) + ")\n"), 0u) << err;
  EXPECT_NE(err.find("[pty-daemon] listening at " + sock + "\n"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return read_file(*proto::pid_path(home.str())) == std::to_string(first.pid); }));
  struct stat st{};
  ASSERT_EQ(::stat((home.dir / ".zelk/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(sock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Program second(home.str(), home.dir / "second.log");
  EXPECT_EQ(second.ended(), 1);
  EXPECT_NE(second.err().find("[zelk-pty-daemon] fatal: another daemon is serving " + sock + "\n"), std::string::npos)
      << second.err();
  // The first one still serves at the same path, and its pid file stands.
  Conn c(sock);
  EXPECT_TRUE(std::holds_alternative<proto::resp::Pong>(c.ask(proto::req::Ping{})));
  EXPECT_EQ(read_file(*proto::pid_path(home.str())), std::to_string(first.pid));

  // A Python client, written from the protocol alone, lists what a C++ client opened.
  const std::string id = [&] {
    Conn o(sock);
    auto r = o.ask(proto::req::Open{bash("sleep 600", home.str())});
    return std::get<proto::resp::Opened>(r).session_id;
  }();
  const std::string cmd = "python3 " ZELK_PTY_DAEMON_TESTS_DIR "/peer.py " + sock + " > " + (home.dir / "py.out").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(read_file(home.dir / "py.out"), "pong\n" + id + "\n");
  c.ask(proto::req::Close{id});

  // Once the first is gone its lock goes with it: the next one replaces the
  // stale socket and starts, even where the pid file cannot be written.
  first.stop();
  stdfs::remove(*proto::pid_path(home.str()));
  stdfs::create_directories(*proto::pid_path(home.str()));
  Program third(home.str(), home.dir / "third.log");
  ASSERT_TRUE(third.listening()) << third.err();
  Conn again(sock);
  EXPECT_TRUE(std::holds_alternative<proto::resp::Pong>(again.ask(proto::req::Ping{})));
  EXPECT_TRUE(stdfs::is_directory(*proto::pid_path(home.str())));
  EXPECT_EQ(third.err().find("fatal"), std::string::npos);
}

TEST(DaemonProgram, FatalWithoutHomeOrWithAForeignRunDir) {
  TempHome home;
  auto nothing = proto::connect((home.dir / "none.sock").string());
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message, "connect " + (home.dir / "none.sock").string() + ": No such file or directory");
  {
    Program p(std::nullopt, home.dir / "nohome.log");
    EXPECT_EQ(p.ended(), 1);
    EXPECT_NE(p.err().find("[zelk-pty-daemon] fatal: no HOME\n"), std::string::npos) << p.err();
  }
  passwd* nobody = ::getpwnam("nobody");
  if (!nobody || ::geteuid() != 0) GTEST_SKIP() << "needs root to hand a directory to nobody";
  stdfs::create_directories(home.dir / ".zelk/run");
  ASSERT_EQ(::chown((home.dir / ".zelk/run").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  Program p(home.str(), home.dir / "foreign.log");
  EXPECT_EQ(p.ended(), 1);
  EXPECT_NE(p.err().find("[zelk-pty-daemon] fatal: " + (home.dir / ".zelk/run").string() + " belongs to another user"),
            std::string::npos)
      << p.err();
  EXPECT_FALSE(stdfs::exists(home.dir / ".zelk/run/pty-daemon.sock"));
}

TEST(DaemonProgram, ClosesAnotherUsersPeerUnread) {
  passwd* nobody = ::getpwnam("nobody");
  if (!nobody || ::geteuid() != 0) GTEST_SKIP() << "needs root to connect as nobody";
  TempHome home;
  Program d(home.str(), home.dir / "d.log");
  ASSERT_TRUE(d.listening());
  const std::string sock = *proto::socket_path(home.str());
  // Open the way wide, as a careless umask or chmod would: the peer check still holds.
  ::chmod(home.dir.c_str(), 0755);
  ::chmod((home.dir / ".zelk").c_str(), 0755);
  ::chmod((home.dir / ".zelk/run").c_str(), 0755);
  ::chmod(sock.c_str(), 0666);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(10);
    const int fd = connect_to(sock);
    if (fd < 0) ::_exit(11);
    if (!proto::send(fd, proto::req::Ping{})) ::_exit(0);  // refused while writing: closed unread
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    // Closed with the ping unread: an end of stream or a reset, never an answer.
    ::_exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 12);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  Conn c(sock);
  EXPECT_TRUE(std::holds_alternative<proto::resp::Pong>(c.ask(proto::req::Ping{})));
}

TEST(DaemonProgram, SurvivesAFloodPastItsDescriptorLimit) {
  TempHome home;
  Program d(home.str(), home.dir / "d.log", 48);
  ASSERT_TRUE(d.listening()) << d.err();
  const std::string sock = *proto::socket_path(home.str());
  std::vector<int> fds;
  for (int i = 0; i < 120; ++i) {
    const int fd = connect_to(sock);
    if (fd >= 0) fds.push_back(fd);
  }
  // Every one of them is taken in turn, served, and the daemon stays up.
  for (int fd : fds) {
    EXPECT_TRUE(proto::send(fd, proto::req::Ping{}));
  }
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (i % 2 == 0) {  // half of them go away unanswered
      auto r = proto::recv_response(fds[i]);
      EXPECT_TRUE(r && std::holds_alternative<proto::resp::Pong>(*r)) << i;
    }
    ::close(fds[i]);
  }
  // Still alive and answering once descriptors are free again.
  EXPECT_TRUE(eventually([&] {
    Conn c(sock);
    if (c.fd < 0) return false;
    return proto::send(c.fd, proto::req::Ping{}).has_value() && proto::recv_response(c.fd).has_value();
  }));
  EXPECT_EQ(::waitpid(d.pid, nullptr, WNOHANG), 0) << d.err();
}

}  // namespace
