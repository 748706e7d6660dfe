/*
 * Tests the WebSocket client against scripted servers that run on the loopback address. Each
 * server plays a list of steps per connection and logs what it received; run_one opens a
 * connection, runs the loop until it ends and returns what the callbacks saw as an Outcome. The
 * tests then compare that Outcome, above all the stage at which the connection ended, with the
 * server's log. The URL and pin parsers are tested directly, without a server.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "zelk/ws.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/stub_ws.hpp"

namespace {

using namespace std::chrono_literals;
using zelk_test::StubWsServer;
using zelk_test::WsStep;

std::string ws_origin(const StubWsServer& server, const std::string& path = "/live") {
  const std::string http = server.origin();
  return (http.starts_with("https") ? "wss" + http.substr(5) : "ws" + http.substr(4)) + path;
}

// What the callbacks of one connection recorded. `ended` tells a reported end from the default
// value that `end` holds before one.
struct Outcome {
  bool opened = false;
  std::vector<std::string> texts;
  zelk::ws::End end;
  bool ended = false;
};

// Runs one connection to its end on a loop of the test's own thread. `on_text`
// may act on the connection (close it, send); a guard ends a connection that
// never ends by itself, so a fault fails the test instead of hanging it.
Outcome run_one(const std::string& url, zelk::ws::Options options = {},
            std::function<void(zelk::ws::Connection&, Outcome&)> on_open = {},
            std::function<void(zelk::ws::Connection&, Outcome&)> on_text = {}) {
  // The handlers capture these locals by reference, so the connection has to be finished with when
  // run_one returns.
  zelk::ws::Loop loop;
  Outcome run;
  std::shared_ptr<zelk::ws::Connection> conn;
  std::shared_ptr<zelk::ws::Timer> guard;
  zelk::ws::Handlers h;
  h.on_open = [&] {
    run.opened = true;
    if (on_open) on_open(*conn, run);
  };
  h.on_text = [&](std::string text) {
    run.texts.push_back(std::move(text));
    if (on_text) on_text(*conn, run);
  };
  h.on_end = [&](const zelk::ws::End& end) {
    run.end = end;
    run.ended = true;
    // The guard is made after open returns, so it is still null if the end is reported earlier.
    if (guard) guard->cancel();
  };
  // on_open and on_text dereference conn, which is set once open has returned; they therefore have
  // to be called from loop.run() and not from within open.
  conn = zelk::ws::open(loop, url, options, h);
  guard = loop.after(60s, [&] { conn->close(); });
  loop.run();
  return run;
}

TEST(WsUrl, AddressesParseOrAreRefused) {
  // One address with the parts expected of it. The accepted rows fix the defaults: port 443 for
  // wss and 80 for ws, "/" for a missing path, a bare query turned into "/?x=1", and IPv6 brackets
  // taken off the host. Among the refused ones, 65536 is one past the highest port.
  struct Case {
    std::string url;
    bool ok;
    bool tls;
    std::string host, port, target;
  } cases[] = {
      {"ws://127.0.0.1:3001/api/v2/live/ws?format=ag-ui", true, false, "127.0.0.1", "3001", "/api/v2/live/ws?format=ag-ui"},
      {"wss://example.test", true, true, "example.test", "443", "/"},
      {"ws://[::1]:8080/x", true, false, "::1", "8080", "/x"},
      {"ws://host?x=1", true, false, "host", "80", "/?x=1"},
      {"WSS://example.test/", false, false, "", "", ""},
      {"https://example.test/", false, false, "", "", ""},
      {"ws://user:secret@example.test/", false, false, "", "", ""},
      {"ws://:80/", false, false, "", "", ""},
      {"ws://host:0/", false, false, "", "", ""},
      {"ws://host:65536/", false, false, "", "", ""},
      {"ws://host:12ab/", false, false, "", "", ""},
      {"ws://host/a b", false, false, "", "", ""},
      {"", false, false, "", "", ""},
  };
  for (const Case& c : cases) {
    auto url = zelk::ws::parse_url(c.url);
    ASSERT_EQ(url.has_value(), c.ok) << c.url;
    // A refused address has no parts to compare, and reading them from the empty result would be
    // undefined.
    if (!c.ok) continue;
    EXPECT_EQ(url->tls, c.tls) << c.url;
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_EQ(url->port, c.port) << c.url;
    EXPECT_EQ(url->target, c.target) << c.url;
  }
}

TEST(WsClient, ExchangesTextsAnswersPingsAndSeesTheServersClose) {
  StubWsServer server([](std::size_t) {
    // The two read steps pair with the client's two sends: the greeting from on_open and the
    // answer to the second text. The binary message between the texts must not reach on_text.
    return std::vector<WsStep>{WsStep::read(), WsStep::text("one"), WsStep::binary("skipped"), WsStep::ping("p-42"),
                               WsStep::text("two"), WsStep::read(), WsStep::close()};
  });
  Outcome run = run_one(
      ws_origin(server), {}, [](zelk::ws::Connection& c, Outcome&) { c.send_text(R"({"type":"hello"})"); },
      [](zelk::ws::Connection& c, Outcome& r) {
        // Sending on the second text alone keeps the client in step with the script, which reads
        // once more after "two".
        if (r.texts.size() == 2) c.send_text("after-two");
      });
  EXPECT_TRUE(run.opened);
  EXPECT_EQ(run.texts, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(run.end.stage, zelk::ws::Stage::closed);
  EXPECT_TRUE(run.end.by_peer);
  auto logs = server.logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].target, "/live");
  EXPECT_EQ(logs[0].received, (std::vector<std::string>{R"({"type":"hello"})", "after-two"}));
  EXPECT_EQ(logs[0].pongs, (std::vector<std::string>{"p-42"}));
  for (const std::string& header : logs[0].headers) {
    EXPECT_FALSE(header.starts_with("authorization:")) << header;
    EXPECT_FALSE(header.starts_with("cookie:")) << header;
  }
}

TEST(WsClient, OwnCloseSendsAClosingMessageWithoutACode) {
  StubWsServer server([](std::size_t) { return std::vector<WsStep>{WsStep::text("hi"), WsStep::hold()}; });
  Outcome run = run_one(ws_origin(server), {}, {}, [](zelk::ws::Connection& c, Outcome&) { c.close(); });
  EXPECT_EQ(run.end.stage, zelk::ws::Stage::closed);
  EXPECT_FALSE(run.end.by_peer);
  // The server writes its log on its own side, so run_one may return before the log shows the
  // close; hence the wait.
  ASSERT_TRUE(server.wait_until([](const auto& logs) { return !logs.empty() && logs[0].ended; }));
  EXPECT_TRUE(server.logs()[0].client_closed);
  EXPECT_FALSE(server.logs()[0].close_had_code);
}

TEST(WsClient, AMessageOverTheCapEndsTheConnection) {
  // The cap is 1048576 bytes. A text of just that size is delivered, and one byte more ends the
  // connection at the read stage, so "never" does not arrive.
  const std::size_t cap = std::size_t{1} << 20;
  StubWsServer server([cap](std::size_t) {
    return std::vector<WsStep>{WsStep::text(std::string(cap, 'a')), WsStep::text(std::string(cap + 1, 'b')),
                               WsStep::text("never"), WsStep::hold()};
  });
  Outcome run = run_one(ws_origin(server));
  ASSERT_EQ(run.texts.size(), 1u);
  EXPECT_EQ(run.texts[0].size(), cap);
  EXPECT_EQ(run.end.stage, zelk::ws::Stage::read);
}

TEST(WsClient, ADroppedConnectionIsAReadFailure) {
  // The drop comes without a closing message, which is why the stage is read and not closed.
  StubWsServer server([](std::size_t) { return std::vector<WsStep>{WsStep::text("x"), WsStep::drop()}; });
  Outcome run = run_one(ws_origin(server));
  EXPECT_EQ(run.texts, (std::vector<std::string>{"x"}));
  EXPECT_EQ(run.end.stage, zelk::ws::Stage::read);
}

TEST(WsClient, AStalledHandshakeIsBounded) {
  auto server = StubWsServer::stalling();
  zelk::ws::Options options;
  options.handshake_timeout = 300ms;
  const auto started = std::chrono::steady_clock::now();
  Outcome run = run_one(ws_origin(*server), options);
  EXPECT_FALSE(run.opened);
  EXPECT_EQ(run.end.stage, zelk::ws::Stage::connect);
  EXPECT_NE(run.end.message.find("timed out"), std::string::npos) << run.end.message;
  // The bound lies far below the 60s guard of run_one, so the handshake time-out has to be what
  // ended the attempt.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST(WsClient, RefusedConnectionsAndBadAddressesFailAtTheirStage) {
  int port = 0;
  {
    // The server lives just long enough to be given a port; once the scope ends, nothing listens
    // there and the connection is refused.
    StubWsServer gone([](std::size_t) { return std::vector<WsStep>{}; });
    port = gone.port();
  }
  Outcome refused = run_one("ws://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_EQ(refused.end.stage, zelk::ws::Stage::connect);
  Outcome bad = run_one("http://127.0.0.1/");
  EXPECT_EQ(bad.end.stage, zelk::ws::Stage::url);
  // Even an address that never leads to a connection has to report its end through on_end.
  EXPECT_TRUE(bad.ended);
}

TEST(WsClient, ARedirectIsNotFollowed) {
  StubWsServer target([](std::size_t) { return std::vector<WsStep>{WsStep::hold()}; });
  // Declared before the redirector, whose handler holds a reference to it.
  const std::string elsewhere = ws_origin(target);
  zelk_test::StubHttpServer redirector([&](const zelk_test::StubRequest&) {
    zelk_test::StubResponse r;
    r.status = 302;
    r.headers.emplace_back("Location", elsewhere);
    return r;
  });
  Outcome run = run_one("ws://127.0.0.1:" + std::to_string(redirector.port()) + "/api/v2/live/ws");
  EXPECT_FALSE(run.opened);
  EXPECT_EQ(run.end.stage, zelk::ws::Stage::connect);
  EXPECT_NE(run.end.message.find("302"), std::string::npos) << run.end.message;
  // The target's own count proves that no connection was tried, which the client's error alone
  // would not show.
  EXPECT_EQ(target.connections(), 0u);
}

class WsTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::filesystem::temp_directory_path() / ("zelk-ws-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    identity_ = zelk_test::make_self_signed(dir_.string(), "host");
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
  static inline std::filesystem::path dir_;
  static inline zelk_test::TlsIdentity identity_;
};

TEST_F(WsTls, AnUnpinnedSelfSignedServerIsRefusedAndAPinnedOneAccepted) {
  StubWsServer server([](std::size_t) { return std::vector<WsStep>{WsStep::text("secure"), WsStep::close()}; },
                      identity_);
  Outcome unpinned = run_one(ws_origin(server));
  EXPECT_FALSE(unpinned.opened);
  EXPECT_EQ(unpinned.end.stage, zelk::ws::Stage::connect);
  EXPECT_NE(unpinned.end.message.find("certificate"), std::string::npos) << unpinned.end.message;

  zelk::ws::Options wrong;
  // 64 hex digits make a well-formed pin, so the refusal comes from the mismatch and not from the
  // pin's form.
  wrong.pinned_cert_sha256 = std::string(64, 'a');
  Outcome mispinned = run_one(ws_origin(server), wrong);
  EXPECT_FALSE(mispinned.opened);
  EXPECT_EQ(mispinned.end.stage, zelk::ws::Stage::connect);

  zelk::ws::Options pinned;
  pinned.pinned_cert_sha256 = identity_.fingerprint;  // colon form, upper case
  Outcome ok = run_one(ws_origin(server), pinned);
  EXPECT_TRUE(ok.opened);
  EXPECT_EQ(ok.texts, (std::vector<std::string>{"secure"}));
  EXPECT_EQ(ok.end.stage, zelk::ws::Stage::closed);
  // Only the pinned attempt got as far as the upgrade.
  int upgraded = 0;
  // Attempts that failed in the TLS handshake sent no request, so a log of theirs has an empty
  // target and adds 0.
  for (const auto& log : server.logs()) upgraded += log.target.empty() ? 0 : 1;
  EXPECT_EQ(upgraded, 1);
}

TEST(WsPin, PinTextsNormalise) {
  EXPECT_EQ(zelk::ws::normalise_pin(std::string(64, 'A')), std::string(64, 'a'));
  EXPECT_FALSE(zelk::ws::normalise_pin("abc"));
  // The length is right at 64, but "g" is no hex digit.
  EXPECT_FALSE(zelk::ws::normalise_pin(std::string(63, 'a') + "g"));
}

}  // namespace
