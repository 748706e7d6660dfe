// The server over real loopback sockets: routing, the limits, keep-alive and TLS.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>

#include "zelk/httpd.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"

namespace zelk::httpd {
namespace {

// A blocking loopback client that sends raw bytes and reads what comes back
// until the peer closes.
struct Client {
  // Stays -1 when no connection exists; the destructor closes the descriptor only when it is 0 or
  // above.
  int fd = -1;
  explicit Client(std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect closes the socket at once and puts -1 back, so the destructor does not
    // close the same number a second time.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Client() {
    if (fd >= 0) ::close(fd);
  }
  // Loops because one ::send may take only part of the bytes. False means the connection failed
  // before everything was handed to the kernel.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
      // would end the whole test process.
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Has no timeout of its own, so it returns only once the connection ends: the request has to ask
  // for a close or run into a server limit. An orderly close and a receive error both end the
  // loop, and whatever arrived before is returned.
  std::string read_all() {
    std::string out;
    char buf[65536];
    while (true) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  // One response on a kept-alive connection: the head, then content-length bytes.
  std::string read_response() {
    std::string out;
    char c;
    while (out.find("\r\n\r\n") == std::string::npos) {
      // Reads one byte at a time so that nothing past the blank line is consumed; the body loop
      // below counts from zero and would otherwise miss those bytes.
      if (::recv(fd, &c, 1, 0) != 1) return out;
      out.push_back(c);
    }
    auto at = out.find("content-length: ");
    if (at == std::string::npos) at = out.find("Content-Length: ");
    // Both spellings of the header name with colon and space are 16 characters long, hence the
    // offset. std::stoul stops at the carriage return after the digits. Without the header the
    // length is 0 and only the head is returned.
    std::size_t length = at == std::string::npos ? 0 : std::stoul(out.substr(at + 16));
    std::string body(length, '\0');
    std::size_t got = 0;
    while (got < length) {
      ssize_t n = ::recv(fd, body.data() + got, length - got, 0);
      // A connection that ends inside the body gives a short result, which the caller's check on
      // the text then reports, instead of an endless loop.
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    return out + body.substr(0, got);
  }
};

// Opens a fresh connection for each call and reads until the server closes it, so the bytes should
// carry "Connection: close" unless the server is expected to hang up by itself. A failed connect
// is recorded without stopping the test, and the result is then an empty string.
std::string request(std::uint16_t port, std::string_view bytes) {
  Client c(port);
  EXPECT_GE(c.fd, 0);
  c.send(bytes);
  return c.read_all();
}

Router test_router() {
  Router r;
  r.get("/healthz", [](Request&) { return Response::text(200, "ok\n"); });
  r.get("/repos/{id}/info", [](Request& q) { return Response::text(200, "info " + q.param("id")); });
  r.post("/repos/{id}/info", [](Request& q) { return Response::text(201, "posted " + q.param("id") + " " + q.body); });
  r.get("/echo", [](Request& q) { return Response::text(200, "query=" + q.query); });
  // The starred parameter takes the rest of the path, slashes included: /files/a/b/c.txt gives
  // "a/b/c.txt", and plain /files still matches with an empty value.
  r.add("GET", "/files/{*rest}", [](Request& q) { return Response::text(200, "rest=" + q.param("rest")); });
  return r;
}

// Binds and starts a server for the length of one test. State that handlers capture by reference
// must be declared before this object, so that it is destroyed after the server.
struct Running {
  std::unique_ptr<Server> server;
  explicit Running(Router router, Options options = {}) {
    auto s = Server::bind(options, std::move(router));
    EXPECT_TRUE(s) << (s ? "" : s.error().message);
    server = std::move(*s);
    server->start();
  }
  std::uint16_t port() const { return server->port(); }
};

TEST(HttpdRouting, RoutesAnswerByPathAndMethod) {
  Running srv(test_router());
  // The table separates a known path with the wrong method (405) from a path that matches no route
  // (404). An empty {id} segment and an extra trailing segment both count as no match.
  struct Case {
    std::string wire;
    std::string status_line;
    std::string body_has;
  } cases[] = {
      {"GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK", "ok"},
      {"GET /repos/abc/info HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK", "info abc"},
      {"POST /repos/abc/info HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: close\r\n\r\nhey", "HTTP/1.1 201",
       "posted abc hey"},
      {"DELETE /repos/abc/info HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 405", "method not allowed"},
      {"GET /repos//info HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 404", "not found"},
      {"GET /repos/abc/info/more HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 404", "not found"},
      {"GET /nowhere HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 404", "not found"},
      {"GET /files/a/b/c.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200", "rest=a/b/c.txt"},
      {"GET /files HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200", "rest="},
      {"GET /echo?a=1&b=2 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200", "query=a=1&b=2"},
  };
  for (const auto& c : cases) {
    std::string got = request(srv.port(), c.wire);
    EXPECT_TRUE(got.starts_with(c.status_line)) << c.wire << "\n--\n" << got;
    EXPECT_NE(got.find(c.body_has), std::string::npos) << c.wire << "\n--\n" << got;
  }
  std::string refused = request(srv.port(), "PUT /repos/abc/info HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // Only GET and POST are registered for this path; HEAD is listed as well because a GET route
  // also answers it.
  EXPECT_NE(refused.find("allow: GET, POST, HEAD"), std::string::npos) << refused;
}

TEST(HttpdRouting, HeadAnswersLikeGetWithoutBody) {
  Running srv(test_router());
  std::string got = request(srv.port(), "HEAD /repos/abc/info HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
  // The 8 is the length of "info abc", the body a GET would send. The head keeps that length
  // although the response must stop at the blank line.
  EXPECT_NE(got.find("Content-Length: 8"), std::string::npos) << got;
  EXPECT_TRUE(got.ends_with("\r\n\r\n")) << got;
}

TEST(HttpdRouting, MiddlewareWrapsInOrderAndMayAnswer) {
  Router r = test_router();
  r.use([](Request& q, const Handler& next) {
    // Returning without calling next ends the chain here, so neither the later middleware nor the
    // route handler runs.
    if (q.header("x-deny")) return Response::text(403, "denied\n");
    Response inner = next(q);
    inner.headers.emplace_back("x-outer", "1");
    return inner;
  });
  r.use([](Request& q, const Handler& next) {
    Response inner = next(q);
    // The first registered middleware is the outermost, and it adds x-outer only after next
    // returns. At this point the header is therefore still absent and the value is "first";
    // wrapping in the opposite order would give "late".
    inner.headers.emplace_back("x-inner", inner.header("x-outer") ? "late" : "first");
    return inner;
  });
  Running srv(std::move(r));
  std::string ok = request(srv.port(), "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(ok.find("x-inner: first"), std::string::npos) << ok;
  EXPECT_NE(ok.find("x-outer: 1"), std::string::npos) << ok;
  // Sent as X-Deny but looked up as x-deny, so this also relies on header lookup ignoring case.
  std::string denied = request(srv.port(), "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Deny: 1\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(denied.starts_with("HTTP/1.1 403")) << denied;
}

TEST(HttpdRouting, AThrowingHandlerIs500AndTheServerGoesOn) {
  Router r;
  // The explicit return type is needed: a lambda that only throws would be deduced as returning
  // void and would not fit a handler that returns a Response.
  r.get("/boom", [](Request&) -> Response { throw std::runtime_error("boom"); });
  r.get("/healthz", [](Request&) { return Response::text(200, "ok\n"); });
  Running srv(std::move(r));
  EXPECT_TRUE(request(srv.port(), "GET /boom HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").starts_with("HTTP/1.1 500"));
  EXPECT_TRUE(request(srv.port(), "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").starts_with("HTTP/1.1 200"));
}

TEST(HttpdLimits, BodiesOverTheLimitAre413WhateverTheirFraming) {
  Options o;
  o.limits.max_body_bytes = 1024;
  Router r;
  // Atomic because the handler runs on the server's threads while the test thread reads the count.
  std::atomic<int> reached{0};
  r.post("/up", [&](Request& q) {
    reached++;
    return Response::text(200, std::to_string(q.body.size()));
  });
  Running srv(std::move(r), o);
  std::string at_limit(1024, 'a');
  std::string got = request(srv.port(), "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 1024\r\nConnection: close\r\n\r\n" + at_limit);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
  EXPECT_TRUE(got.ends_with("1024")) << got;
  // Declared too long: refused from the header, the body never read.
  got = request(srv.port(), "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 1025\r\nConnection: close\r\n\r\n" + at_limit + "a");
  EXPECT_TRUE(got.starts_with("HTTP/1.1 413")) << got;
  // Chunked and growing past the limit.
  std::string chunked = "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  // Chunk sizes are hexadecimal, so 200 means 512 bytes. Two chunks reach exactly 1024, which is
  // still allowed, and the third takes the total to 1536.
  for (int i = 0; i < 3; ++i) chunked += "200\r\n" + std::string(512, 'b') + "\r\n";
  chunked += "0\r\n\r\n";
  got = request(srv.port(), chunked);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 413")) << got;
  // Just the request at the limit was counted, so both oversized ones were refused before their
  // handler ran.
  EXPECT_EQ(reached.load(), 1);
}

TEST(HttpdLimits, TheDefaultBodyLimitIsTwoMebibytes) {
  Options o;
  EXPECT_EQ(o.limits.max_body_bytes, 2u * 1024 * 1024);
  Router r;
  r.post("/up", [](Request& q) { return Response::text(200, std::to_string(q.body.size())); });
  Running srv(std::move(r), o);
  std::string body(1536 * 1024, 'z');  // past Beast's own 1 MiB default
  std::string got = request(srv.port(), "POST /up HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                                            std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got.substr(0, 200);
}

TEST(HttpdLimits, HeadersOverTheLimitAre431) {
  Running srv(test_router());
  std::string big(9000, 'h');
  // There is no "Connection: close" here, so read_all returning at all shows that the server
  // closes after this refusal.
  std::string got = request(srv.port(), "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Big: " + big + "\r\n\r\n");
  EXPECT_TRUE(got.starts_with("HTTP/1.1 431")) << got.substr(0, 100);
}

TEST(HttpdLimits, MalformedRequestIs400) {
  Running srv(test_router());
  std::string got = request(srv.port(), "GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: nope\r\n\r\n");
  EXPECT_TRUE(got.starts_with("HTTP/1.1 400")) << got;
}

TEST(HttpdLimits, ATricklingRequestIsCutAtItsDeadline) {
  Options o;
  o.limits.request_deadline = std::chrono::milliseconds(300);
  Running srv(test_router(), o);
  Client c(srv.port());
  // The blank line that ends the head is left out on purpose: the request stays incomplete and the
  // server has nothing to answer.
  ASSERT_TRUE(c.send("GET /healthz HTTP/1.1\r\nHost: x\r\n"));
  auto start = std::chrono::steady_clock::now();
  std::string got = c.read_all();  // returns when the server closes
  EXPECT_EQ(got, "");
  // The bound is far above the 300 ms deadline, so a slow machine does not fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(HttpdLimits, KeepAliveServesSeveralRequestsThenIdlesOut) {
  Options o;
  o.limits.idle_timeout = std::chrono::milliseconds(300);
  Running srv(test_router(), o);
  Client c(srv.port());
  for (int i = 0; i < 3; ++i) {
    // These requests leave the connection open, so each answer is read by its length; read_all
    // would wait until the idle limit closed the connection.
    ASSERT_TRUE(c.send("GET /repos/r" + std::to_string(i) + "/info HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string got = c.read_response();
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
    // The number differs on each round, so an answer left over from an earlier request would be
    // noticed.
    EXPECT_TRUE(got.ends_with("info r" + std::to_string(i))) << got;
  }
  EXPECT_EQ(c.read_all(), "");  // closed by the idle limit
}

TEST(HttpdLimits, ConnectionsPastTheCapAreClosed) {
  Options o;
  o.limits.max_connections = 2;
  Running srv(test_router(), o);
  Client a(srv.port()), b(srv.port());
  // A request on each proves both were accepted and counted.
  for (Client* c : {&a, &b}) {
    ASSERT_TRUE(c->send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_TRUE(c->read_response().starts_with("HTTP/1.1 200"));
  }
  Client third(srv.port());
  // The result is not checked, since the server may already have closed the connection before
  // these bytes are sent.
  third.send("GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(third.read_all(), "");
  // The refused connection is not counted, while the first two are still open because their
  // clients are alive.
  EXPECT_EQ(srv.server->connections(), 2u);
}

TEST(HttpdPool, BlockingHandlersDoNotStallOthers) {
  Options o;
  // Two workers are the minimum here: one can block in /slow while the other answers. With a
  // single worker the fast request could wait for a release that comes only after it.
  o.workers = 2;
  std::latch release(1);
  std::atomic<bool> entered{false};
  Router r = test_router();
  r.get("/slow", [&](Request&) {
    entered = true;
    release.wait();
    return Response::text(200, "slow done");
  });
  Running srv(std::move(r), o);
  std::thread slow([&] {
    std::string got = request(srv.port(), "GET /slow HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(got.ends_with("slow done")) << got;
  });
  // The fast request is answered while the slow one still holds a worker.
  std::string fast = request(srv.port(), "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(fast.starts_with("HTTP/1.1 200"));
  // Has to come before the join, because the slow thread cannot finish until its handler is
  // released.
  release.count_down();
  slow.join();
}

TEST(HttpdBind, PortZeroBindsBeforeStartAndBadAddressesFail) {
  auto s = Server::bind({}, test_router());
  ASSERT_TRUE(s);
  EXPECT_NE((*s)->port(), 0);
  EXPECT_EQ((*s)->address(), "127.0.0.1:" + std::to_string((*s)->port()));
  Options taken;
  taken.port = (*s)->port();
  // Listening already (before start): a second bind of the port fails.
  auto again = Server::bind(taken, test_router());
  EXPECT_FALSE(again);
  Options bad;
  bad.host = "not-an-address";
  auto b = Server::bind(bad, test_router());
  ASSERT_FALSE(b);
  EXPECT_NE(b.error().message.find("invalid listen address"), std::string::npos);
}

TEST(HttpdReaders, QueryAndBodyReadersAreStrict) {
  // A plus sign decodes to a space, %2F to a slash and %41 to "A"; a name without "=" still counts
  // as a pair.
  auto pairs = query_pairs("a=1&b=x+y&c=%2F%41&d");
  ASSERT_TRUE(pairs);
  ASSERT_EQ(pairs->size(), 4u);
  EXPECT_EQ((*pairs)[1].second, "x y");
  EXPECT_EQ((*pairs)[2].second, "/A");
  EXPECT_EQ((*pairs)[3].first, "d");
  // In order: a percent sign with no digits, one with a single digit, one with non-hex digits, and
  // escapes that decode to bytes that are not valid UTF-8.
  for (std::string_view bad : {"a=%", "a=%4", "a=%zz", "a=%ff%fe"}) EXPECT_FALSE(query_pairs(bad)) << bad;
  auto known = query_params("limit=5&cursor=9", {"limit", "cursor"});
  ASSERT_TRUE(known);
  EXPECT_EQ(known->at("limit"), "5");
  auto unknown = query_params("limt=5", {"limit"});
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message.find("unknown query parameter `limt`"), std::string::npos);
  // A known parameter given twice is refused rather than resolved to one of its values.
  EXPECT_FALSE(query_params("limit=5&limit=6", {"limit"}));
  Request q;
  q.body = R"({"a":1,"a":2})";
  auto node = json_body(q);
  ASSERT_TRUE(node);  // duplicates kept for the record reader to refuse
  q.body = "{nope";
  EXPECT_FALSE(json_body(q));
  // Escaping works on UTF-8 bytes, so the two-byte "é" becomes %C3%A9, and the slash is escaped
  // too.
  EXPECT_EQ(percent_encode("a b/c?d=é"), "a%20b%2Fc%3Fd%3D%C3%A9");
}

TEST(HttpdTls, ServesHttpsAndOffersOnlyHttp11) {
  // The process id keeps test processes running at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("httpd-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  proc::Command gen;
  gen.program = "openssl";
  gen.timeout = std::chrono::seconds(60);
  // Makes a self-signed certificate valid for one day; -nodes leaves the key unencrypted, so
  // openssl asks for no passphrase.
  gen.args = {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                             (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(), "-days", "1", "-subj",
                             "/CN=localhost"};
  auto made = proc::run(gen);
  ASSERT_TRUE(made && made->success()) << (made ? made->err : made.error().message);
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  Options o;
  o.tls = Tls{slurp(dir / "cert.pem"), slurp(dir / "key.pem")};
  Running srv(test_router(), o);
  proc::Command client;
  client.program = "openssl";
  client.timeout = std::chrono::seconds(60);
  client.stdin_data = std::string("GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // The -quiet flag also makes s_client ignore the end of its input, so it stays connected until
  // the response has arrived.
  client.args = {"s_client", "-connect", "127.0.0.1:" + std::to_string(srv.port()), "-alpn", "h2,http/1.1",
                                "-quiet"};
  auto got = proc::run(client);
  ASSERT_TRUE(got);
  EXPECT_NE(got->out.find("HTTP/1.1 200"), std::string::npos) << got->out << got->err;
  proc::Command alpn = client;
  // Runs again without -quiet, which would hide the session details that name the agreed protocol.
  // The client offers h2 first, so seeing http/1.1 shows the server's choice. The "Q" line makes
  // s_client quit.
  alpn.args = {"s_client", "-connect", "127.0.0.1:" + std::to_string(srv.port()), "-alpn", "h2,http/1.1"};
  alpn.stdin_data = std::string("Q\n");
  auto shown = proc::run(alpn);
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->out.find("ALPN protocol: http/1.1"), std::string::npos) << shown->out;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zelk::httpd
