#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "zelk/proc.hpp"
#include "zelk_egress/egress.hpp"
#include "zelk_test/support.hpp"

namespace zelk_egress::broker {
namespace {

int connect_to(std::uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return s;
}

void send_all(int s, std::string_view d) {
  while (!d.empty()) {
    const ssize_t n = ::send(s, d.data(), d.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    d.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Everything until the peer closes (or resets) its side.
std::string read_to_end(int s) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

std::string read_exact(int s, std::size_t n) {
  std::string out;
  char buf[4096];
  while (out.size() < n) {
    const ssize_t k = ::recv(s, buf, std::min(sizeof buf, n - out.size()), 0);
    if (k <= 0) break;
    out.append(buf, static_cast<std::size_t>(k));
  }
  return out;
}

// A loopback HTTP server: reads one head per connection, records it and
// answers "hello <path>" with Connection: close.
class Origin {
 public:
  Origin() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string head;
        char ch;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(c, &ch, 1, 0) == 1) head.push_back(ch);
        const auto sp = head.find(' ');
        const std::string target = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
        const std::string body = "hello " + target;
        send_all(c, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body);
        {
          std::lock_guard lock(mutex_);
          heads_.push_back(head);
        }
        ::shutdown(c, SHUT_WR);
        read_to_end(c);
        ::close(c);
      }
    });
  }
  ~Origin() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> heads() {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> heads_;
};

// Serves the broker on a detached thread for the rest of the program. The
// event loop never returns, so the broker is never destroyed: an exit-time
// destructor would free it under the thread that still serves it.
Broker* serve_forever(Broker broker, Limits limits = {}) {
  static auto* running = new std::vector<std::unique_ptr<Broker>>();
  running->push_back(std::make_unique<Broker>(std::move(broker)));
  Broker* served = running->back().get();
  // The loop only returns on a failed listener, which these tests never cause.
  std::thread([served, limits] { (void)served->serve(limits); }).detach();
  return served;
}

// The journal's clock in these tests.
constexpr std::int64_t kNow = 1'700'000'000;
std::int64_t fixed_now() { return kNow; }

// A broker holding `allow`, served with `limits`; its port.
std::uint16_t start_broker(const std::string& allow, const std::filesystem::path& journal, Limits limits = {}) {
  auto egress = policy::Egress::from_arg(allow);
  EXPECT_TRUE(egress);
  auto b = Broker::bind(std::move(*egress), journal, fixed_now);
  EXPECT_TRUE(b) << b.error().message;
  return *serve_forever(std::move(*b), limits)->port();
}

class BrokerTest : public ::testing::Test {
 protected:
  void SetUp() override { serve(Limits{}); }

  // Serves the fixture's broker with other bounds.
  void serve(Limits limits) {
    auto egress = policy::Egress::from_arg("127.0.0.1:" + std::to_string(origin_.port()));
    ASSERT_TRUE(egress);
    auto b = Broker::bind(std::move(*egress), dir_ / "journal.jsonl", fixed_now);
    ASSERT_TRUE(b) << b.error().message;
    broker_ = serve_forever(std::move(*b), limits);
    port_ = *broker_->port();
  }

  zelk::proc::Output curl(std::vector<std::string> args) {
    std::vector<std::string> all = {"-sS", "--noproxy", "", "-x", "http://127.0.0.1:" + std::to_string(port_),
                                    "--max-time", "20"};
    all.insert(all.end(), args.begin(), args.end());
    zelk::proc::Command c;
    c.program = "curl";
    c.args = all;
    c.timeout = std::chrono::seconds(30);
    auto out = zelk::proc::run(c);
    EXPECT_TRUE(out);
    return out ? *out : zelk::proc::Output{};
  }

  std::vector<journal::Refusal> journal() { return journal::Refusal::read(zelk_test::read_text(dir_ / "journal.jsonl")); }

  std::string exchange(std::string_view request) {
    const int s = connect_to(port_);
    send_all(s, request);
    ::shutdown(s, SHUT_WR);
    const std::string reply = read_to_end(s);
    ::close(s);
    return reply;
  }

  Origin origin_;
  zelk_test::TempDir dir_;
  std::uint16_t port_ = 0;
  Broker* broker_ = nullptr;
};

std::string reply(int status, const char* reason, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

TEST_F(BrokerTest, AllowedOriginByPlainAndConnectRequests) {
  const std::string url = "http://127.0.0.1:" + std::to_string(origin_.port()) + "/plain?x=1";
  auto plain = curl({url});
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.out, "hello " + url);  // the absolute-form head reaches the origin unchanged
  auto tunnel = curl({"-p", "http://127.0.0.1:" + std::to_string(origin_.port()) + "/tunnelled"});
  EXPECT_EQ(tunnel.exit_code, 0) << tunnel.err;
  EXPECT_EQ(tunnel.out, "hello /tunnelled");
  EXPECT_TRUE(journal().empty());

  // Early data after the CONNECT head reaches the origin after the 39-byte reply.
  const int s = connect_to(port_);
  send_all(s, "connect 127.0.0.1:" + std::to_string(origin_.port()) + " HTTP/1.1\r\n\r\nGET /early HTTP/1.1\r\n\r\n");
  EXPECT_EQ(read_exact(s, 39), "HTTP/1.1 200 Connection established\r\n\r\n");
  ::shutdown(s, SHUT_WR);  // half-close: the reply still comes back
  EXPECT_EQ(read_to_end(s), "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\nhello /early");
  ::close(s);

  // User information is judged away but forwarded as sent.
  const std::string with_user =
      "GET http://u:p@127.0.0.1:" + std::to_string(origin_.port()) + "/u HTTP/1.1\r\nHost: x\r\n\r\n";
  EXPECT_NE(exchange(with_user).find("hello http://u:p@127.0.0.1"), std::string::npos);
  bool seen = false;
  for (const auto& h : origin_.heads()) seen = seen || h == with_user;
  EXPECT_TRUE(seen);
}

TEST_F(BrokerTest, RefusedHostsGetTheTextAndOneJournalLine) {
  auto plain = curl({"http://Refused.Example.Invalid:8080/x"});
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.out, refusal_text("refused.example.invalid", 8080));
  auto j = journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].host, "refused.example.invalid");
  EXPECT_EQ(j[0].port, 8080);
  EXPECT_EQ(j[0].via, journal::Via::Http);
  EXPECT_EQ(j[0].at, static_cast<std::uint64_t>(kNow));  // the caller's clock

  auto tunnel = curl({"-p", "https://refused.example.invalid/"});
  EXPECT_NE(tunnel.exit_code, 0);
  j = journal();
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[1].host, "refused.example.invalid");
  EXPECT_EQ(j[1].port, 443);
  EXPECT_EQ(j[1].via, journal::Via::Connect);

  // Content-Length counts bytes (the em dash is three); the text names the host with and without its port.
  const std::string body = refusal_text("[::1]", 443);
  EXPECT_EQ(exchange("CONNECT [::1]:443 HTTP/1.1\r\n\r\n"), reply(403, "Forbidden", body));
  EXPECT_NE(body.find("Zelk stopped this: [::1]:443 is not on this project's allowlist.\n\n"), std::string::npos);
  EXPECT_NE(body.find("If the work genuinely needs [::1], add it"), std::string::npos);
  EXPECT_EQ(exchange("CONNECT 127.0.0.1:0 HTTP/1.1\r\n\r\n"), reply(403, "Forbidden", refusal_text("127.0.0.1", 0)));
  EXPECT_EQ(exchange("GET https://Host.Invalid/ HTTP/1.1\r\n\r\n"),
            reply(403, "Forbidden", refusal_text("host.invalid", 443)));
  j = journal();
  ASSERT_EQ(j.size(), 5u);
  EXPECT_EQ(j[2].host, "[::1]");
  EXPECT_EQ(j[3].port, 0);

  const auto r = report::Report::read("run", *policy::Egress::from_arg("127.0.0.1:1"),
                                      zelk_test::read_text(dir_ / "journal.jsonl"));
  EXPECT_EQ(r.headline(), "The allowlist stopped this run reaching 5 machines.");
  EXPECT_EQ(r.refusals().front(), "wanted 127.0.0.1:0 once");  // equal tries: hosts in byte order
}

TEST_F(BrokerTest, MalformedHeads) {
  const std::string bad = reply(400, "Bad Request", "That is not a request this can forward.");
  for (const std::string head : {"GET /path HTTP/1.1\r\n\r\n", "\r\n\r\n", "GET\r\n\r\n",
                                 "GET http:///x HTTP/1.1\r\n\r\n", "CONNECT host:99999 HTTP/1.1\r\n\r\n",
                                 "CONNECT :80 HTTP/1.1\r\n\r\n"}) {
    EXPECT_EQ(exchange(head), bad) << head;
  }
  // No reply at all: a head that never ends, and half a head then end of stream.
  EXPECT_EQ(exchange(std::string(70'000, 'a')), "");
  EXPECT_EQ(exchange("GET http://127.0.0.1/ HTTP/1.1\r\nHost: x\r\n"), "");
  EXPECT_TRUE(journal().empty());
  // A terminator split across reads still ends the head.
  const int s = connect_to(port_);
  send_all(s, "GET /x HTTP/1.1\r\n\r");
  std::this_thread::yield();
  send_all(s, "\n");
  EXPECT_EQ(read_to_end(s), bad);
  ::close(s);
}

TEST_F(BrokerTest, UnreachableAllowedTargetsGet502) {
  // An allowed port on which nothing listens. The probe stays bound (and
  // never listens) until the end, so the broker cannot be given that port.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  const std::uint16_t dead = ntohs(a.sin_port);
  const std::uint16_t port = start_broker("127.0.0.1:" + std::to_string(dead), dir_ / "j2");
  const int s = connect_to(port);
  send_all(s, "CONNECT 127.0.0.1:" + std::to_string(dead) + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(read_to_end(s),
            reply(502, "Bad Gateway", "127.0.0.1:" + std::to_string(dead) + " is allowed, but did not answer."));
  ::close(s);
  ::close(probe);
}

TEST_F(BrokerTest, PortFileIsNeverSeenPartial) {
  const auto file = dir_ / "run" / "broker.port";
  const std::string want = std::to_string(port_) + "\n";
  std::atomic<bool> done{false};
  std::atomic<int> partial{0};
  std::atomic<int> seen{0};
  std::thread reader([&] {
    while (!done) {
      const std::string got = zelk_test::read_text(file);
      if (got.empty()) continue;  // not there yet
      ++seen;
      if (got != want) ++partial;
    }
  });
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(broker_->announce(file));
  done = true;
  reader.join();
  EXPECT_EQ(partial.load(), 0);
  EXPECT_GT(seen.load(), 0);
  EXPECT_EQ(zelk_test::read_text(file), want);
  // Nothing is left beside it.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "run")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"broker.port"});
}

TEST(BrokerBind, NeedsAClock) {
  zelk_test::TempDir dir;
  auto b = Broker::bind(policy::Egress{}, dir / "j", nullptr);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message, "the broker needs a clock for its journal");
}

// True when the peer closes the socket, false when nothing ends it within a
// minute (a broker that never closes fails the test instead of hanging it).
bool closed_by_peer(int s) {
  timeval tv{};
  tv.tv_sec = 60;
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    if (n < 0) return false;
  }
}

// A listening socket on 127.0.0.1 that accepts only when the test says so.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
};

// How many connections wait, not yet accepted, on the loopback listener at `port`.
int accept_queue(std::uint16_t port) {
  const std::string table = zelk_test::read_text("/proc/net/tcp");
  const std::string local = fmt::format("0100007F:{:04X}", port);
  std::size_t at = 0;
  while ((at = table.find(local, at)) != std::string::npos) {
    // "local remote st tx_queue:rx_queue"; a listener's rx_queue is its accept queue.
    std::istringstream fields(table.substr(at));
    std::string l, remote, st, queues;
    fields >> l >> remote >> st >> queues;
    if (st == "0A") return static_cast<int>(std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16));
    at += local.size();
  }
  return -1;
}

TEST_F(BrokerTest, ServesNoMoreThanItsCapAtOnce) {
  serve(Limits{.max_connections = 1});
  const int first = connect_to(port_);
  send_all(first, "GET http://");  // half a head: it holds the only place
  const int second = connect_to(port_);
  send_all(second, "GET http://second.invalid/ HTTP/1.1\r\n\r\n");
  // The second waits in the listen queue, not in the broker.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (accept_queue(port_) != 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(accept_queue(port_), 1);
  EXPECT_TRUE(journal().empty());
  // Once the first ends, the second is taken and answered.
  ::shutdown(first, SHUT_WR);
  EXPECT_TRUE(closed_by_peer(first));
  ::close(first);
  EXPECT_EQ(read_to_end(second), reply(403, "Forbidden", refusal_text("second.invalid", 80)));
  ::close(second);
  EXPECT_EQ(journal().size(), 1u);
}

TEST_F(BrokerTest, AHeadThatDoesNotArriveInTimeIsClosedWithoutAReply) {
  serve(Limits{.head_timeout = std::chrono::milliseconds(200)});
  const int s = connect_to(port_);
  send_all(s, "GET http://127.0.0.1/ HTTP/1.1\r\nHost: x\r\n");  // and never the blank line
  EXPECT_TRUE(closed_by_peer(s));
  ::close(s);
  EXPECT_TRUE(journal().empty());
}

TEST_F(BrokerTest, ASilentTunnelIsClosedAndABusyOneIsNot) {
  Listener upstream;
  const std::uint16_t port = start_broker("127.0.0.1:" + std::to_string(upstream.port), dir_ / "j3",
                                          Limits{.idle_timeout = std::chrono::milliseconds(1000)});
  const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(upstream.port) + " HTTP/1.1\r\n\r\n";
  const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";

  // Bytes going back and forth for three idle periods keep the tunnel.
  const int busy = connect_to(port);
  send_all(busy, connect);
  ASSERT_EQ(read_exact(busy, established.size()), established);
  const int far = ::accept(upstream.fd, nullptr, nullptr);
  ASSERT_GE(far, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < until) {
    send_all(busy, "ping");
    ASSERT_EQ(read_exact(far, 4), "ping");
    send_all(far, "pong");
    ASSERT_EQ(read_exact(busy, 4), "pong");
  }
  // Then silence: both ends are closed.
  EXPECT_TRUE(closed_by_peer(busy));
  EXPECT_TRUE(closed_by_peer(far));
  ::close(busy);
  ::close(far);
}

// Entries of a /proc/self folder: threads of this process, or its descriptors.
std::size_t entries(const char* dir) {
  std::size_t n = 0;
  DIR* d = ::opendir(dir);
  if (d == nullptr) return 0;
  while (const dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n;
}

TEST_F(BrokerTest, HoldsTenThousandIdleSocketsOnAFewThreadsAndServesMeanwhile) {
  // Each socket costs a descriptor on both ends; the client ends live in a
  // child process, so this process needs one per connection the broker holds.
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  lim.rlim_cur = lim.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
  const std::size_t idle = std::min<std::size_t>(10'000, lim.rlim_cur - entries("/proc/self/fd") - 64);
  // Idle sockets are held until the head time-out; make it outlast a loaded machine.
  serve(Limits{.head_timeout = std::chrono::minutes(10)});
  const std::size_t threads_before = entries("/proc/self/task");

  // The child only makes system calls between fork and exit.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port_);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    char ok = 'y';
    for (std::size_t i = 0; i < idle; ++i) {
      const int s = ::socket(AF_INET, SOCK_STREAM, 0);
      if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ok = 'n';
        break;
      }
      if (i % 2 == 0 && ::send(s, "GET http://", 11, MSG_NOSIGNAL) != 11) ok = 'n';  // half a head
    }
    if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
    char c;
    while (::read(release[0], &c, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y') << "the child could not open " << idle << " connections";

  // Connections are accepted in order, so this one is served after all the idle ones are held.
  const std::string url = "http://127.0.0.1:" + std::to_string(origin_.port()) + "/busy";
  EXPECT_NE(exchange("GET " + url + " HTTP/1.1\r\nHost: x\r\n\r\n").find("hello " + url), std::string::npos);
  const std::size_t held = entries("/proc/self/fd");
  const std::size_t threads = entries("/proc/self/task");

  ::close(release[1]);
  ::close(ready[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_GE(held, idle);
  EXPECT_LE(threads, threads_before + 2) << "threads before " << threads_before;
}

}  // namespace
}  // namespace zelk_egress::broker
