/*
 * Drives post_once against real sockets on the loopback address and checks both what it returns
 * and what the server saw. StubHttpServer answers the well-formed exchanges and records the
 * requests, while Listener gives a bare port for servers that speak no HTTP or stay silent. The
 * TLS fixture makes one self-signed certificate for its suite, which the test first leaves unknown
 * to the client and then names as a trusted root.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "zelk/post_once.hpp"
#include "zelk_test/stub_http.hpp"

namespace {

using namespace std::chrono_literals;
using zelk::ws::post_once;
using zelk_test::StubHttpServer;
using zelk_test::StubRequest;
using zelk_test::StubResponse;

// A socket listening on 127.0.0.1 at a port the system picks; what comes in is the test's.
struct Listener {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  Listener() {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    // The port field is still zero, which asks the system for a free port, so getsockname has to
    // read back the choice. If a step fails, port stays 0, and the tests assert on that before
    // going on.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(fd, 4) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) == 0)
      port = ntohs(at.sin_port);
  }
  ~Listener() { ::close(fd); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/t"; }
};

TEST(PostOnce, ThePostReachesTheServerWithItsBodyAndTheAnswersStatusComesBack) {
  StubHttpServer server([](const StubRequest&) { return StubResponse{202, "ignored", {}}; });
  const auto status = post_once(server.origin() + "/telemetry?x=1", "application/json", R"({"event":"e"})", 3s);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(*status, 202);
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/telemetry?x=1");
  EXPECT_EQ(seen[0].body, R"({"event":"e"})");
  EXPECT_EQ(seen[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(seen[0].headers.at("host"), "127.0.0.1:" + std::to_string(server.port()));
}

TEST(PostOnce, AddressesOtherThanHttpAreRefusedBeforeAnyConnection) {
  // The refused forms are a foreign scheme, an empty host, user information, port 0 and no scheme
  // at all.
  for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "http://", "https://user@127.0.0.1/", "http://h:0/",
                          "telemetry.zelk.dev/telemetry"}) {
    const auto status = post_once(url, "application/json", "{}", 1s);
    EXPECT_FALSE(status) << url;
  }
  // A line break in the content type would add a header of its own to the request, so the value
  // has to be refused.
  EXPECT_FALSE(post_once("http://127.0.0.1:9/", "text/plain\r\nX-Injected: 1", "{}", 1s));
}

// A server whose answer is no HTTP head, or whose head never ends, gives no status.
TEST(PostOnce, AnAnswerThatIsNotAnHttpHeadIsAFailure) {
  // The first answer ends its head properly but has no HTTP status line; the second is 71680 bytes
  // without a line break.
  for (const std::string& answer : {std::string("SSH-2.0-OpenSSH\r\n\r\n"), std::string(70 * 1024, 'x')}) {
    Listener listener;
    ASSERT_GT(listener.port, 0);
    std::thread server([&] {
      const int conn = ::accept(listener.fd, nullptr, nullptr);
      if (conn < 0) return;
      char buf[4096];
      (void)::recv(conn, buf, sizeof buf, 0);
      (void)::send(conn, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::shutdown(conn, SHUT_WR);
      // Reads until the client closes: closing with unread bytes could reset the connection and
      // lose the answer on its way.
      while (::recv(conn, buf, sizeof buf, 0) > 0) {
      }
      ::close(conn);
    });
    const auto status = post_once(listener.url(), "text/plain", "x", 3s);
    // The thread uses listener and answer by reference, so it must end before this round of the
    // loop does.
    server.join();
    EXPECT_FALSE(status) << answer.substr(0, 20);
  }
}

// A server that takes the connection and never answers: the post ends at its time-out.
TEST(PostOnce, AServerThatNeverAnswersIsLeftAtTheTimeOut) {
  // Nothing calls accept, yet the system completes the connection from the listen queue, so the
  // wait is for the answer.
  Listener listener;
  ASSERT_GT(listener.port, 0);
  const auto start = std::chrono::steady_clock::now();
  const auto status = post_once(listener.url(), "text/plain", "x", 300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "timeout");
  // The lower bound shows that the post really waited; it leaves 50ms of slack under the 300ms
  // asked for.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 3s);
}

class PostOnceTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes running side by side out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("zelk-post-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    identity_ = zelk_test::make_self_signed(dir_.string(), "host");
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
  static inline std::filesystem::path dir_;
  static inline zelk_test::TlsIdentity identity_;
};

// The server's certificate is judged before anything is sent: one the system's roots do not
// vouch for gets no request; trusted (OpenSSL's SSL_CERT_FILE names it), it gets the post.
TEST_F(PostOnceTls, OnlyAServerWhoseCertificateVerifiesGetsThePost) {
  StubHttpServer server([](const StubRequest&) { return StubResponse{200, "{}", {}}; }, identity_);
  const auto refused = post_once(server.origin() + "/telemetry", "application/json", "{}", 3s);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("certificate"), std::string::npos) << refused.error().message;
  EXPECT_TRUE(server.requests().empty());

  ::setenv("SSL_CERT_FILE", identity_.cert_path.c_str(), 1);
  // The variable is set around this one call, so other tests in the process keep the usual roots.
  const auto sent = post_once(server.origin() + "/telemetry", "application/json", R"({"a":1})", 3s);
  ::unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(*sent, 200);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, R"({"a":1})");
}

}  // namespace
