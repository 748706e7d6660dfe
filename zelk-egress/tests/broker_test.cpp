#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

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
// accept loop never returns, so the broker is never destroyed: an exit-time
// destructor would free it under the thread that still serves it.
Broker* serve_forever(Broker broker) {
  static auto* running = new std::vector<std::unique_ptr<Broker>>();
  running->push_back(std::make_unique<Broker>(std::move(broker)));
  Broker* served = running->back().get();
  std::thread([served] { (void)served->serve(); }).detach();
  return served;
}

class BrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto egress = policy::Egress::from_arg("127.0.0.1:" + std::to_string(origin_.port()));
    ASSERT_TRUE(egress);
    auto b = Broker::bind(std::move(*egress), dir_ / "journal.jsonl");
    ASSERT_TRUE(b) << b.error().message;
    broker_ = serve_forever(std::move(*b));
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
  auto egress = policy::Egress::from_arg("127.0.0.1:" + std::to_string(dead));
  auto b = Broker::bind(std::move(*egress), dir_ / "j2");
  ASSERT_TRUE(b);
  const std::uint16_t port = *serve_forever(std::move(*b))->port();
  const int s = connect_to(port);
  send_all(s, "CONNECT 127.0.0.1:" + std::to_string(dead) + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(read_to_end(s),
            reply(502, "Bad Gateway", "127.0.0.1:" + std::to_string(dead) + " is allowed, but did not answer."));
  ::close(s);
  ::close(probe);
}

TEST_F(BrokerTest, PortFileIsNeverSeenPartial) {
  const auto file = dir_ / "run" / "broker.port";
  EXPECT_EQ(port_part_path(file), dir_ / "run" / "broker.port.part");
  EXPECT_EQ(port_part_path(dir_ / "noext"), dir_ / "noext.port.part");
  EXPECT_EQ(port_part_path(dir_ / ".hidden"), dir_ / ".hidden.port.part");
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
  EXPECT_FALSE(std::filesystem::exists(port_part_path(file)));
}

}  // namespace
}  // namespace zelk_egress::broker
