/*
 * Exercises the HTTP client's send() from the caller's side, along with its small text helpers.
 * The plain HTTP tests run against stub servers whose handlers are lambdas in the test itself, so
 * a test can both script the answer and look at what arrived. The certificate test talks TLS to a
 * child process running the openssl command line tool, which must be on the PATH. Failures come
 * back as error results, so the tests check the reason and the message text rather than catching
 * exceptions.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zelk/http.hpp"
#include "zelk_test/stub_http.hpp"

namespace {

using zelk::http::Request;

TEST(Http, SendsMethodHeadersAndBodyAndReadsAnyStatus) {
  zelk_test::StubHttpServer stub([](const zelk_test::StubRequest& r) {
    // Echoing the body proves that it arrived; the 404 for /missing shows that an error status is
    // still a successful send() with a status to read.
    return zelk_test::StubResponse{r.target == "/missing" ? 404 : 200, "{\"echo\":\"" + r.body + "\"}", {}};
  });
  Request req;
  req.method = "POST";
  req.url = stub.origin() + "/api/v2/ask";
  req.headers = {{"Authorization", "Bearer s3cret", true}, {"Content-Type", "application/json", false}};
  req.body = "hi";
  auto res = zelk::http::send(req);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "{\"echo\":\"hi\"}");
  // Read before the second send, so exactly one request is expected here.
  auto seen = stub.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  // The stub's map is read with a lower-case name although the request spelled it "Authorization".
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer s3cret");
  req.url = stub.origin() + "/missing";
  req.method = "GET";
  // The same Request is reused, so the POST body has to be removed or the GET would carry it.
  req.body.reset();
  EXPECT_EQ(zelk::http::send(req)->status, 404);
}

TEST(Http, RedirectsAreNotFollowed) {
  zelk_test::StubHttpServer other([](const zelk_test::StubRequest&) { return zelk_test::StubResponse{200, "x", {}}; });
  // The handler refers to other, which is therefore declared first and destroyed last. An empty
  // request list there shows that neither the redirect nor the bearer token reached the second
  // server.
  zelk_test::StubHttpServer stub([&](const zelk_test::StubRequest&) {
    return zelk_test::StubResponse{302, "", {{"Location", other.origin() + "/steal"}}};
  });
  Request req;
  req.url = stub.origin() + "/";
  req.headers = {{"Authorization", "Bearer s3cret", true}};
  auto res = zelk::http::send(req);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
  EXPECT_TRUE(other.requests().empty());
}

TEST(Http, FailuresNameNoHeaderAndTimeOutsHold) {
  // A server that never answers within the time-out.
  std::promise<void> release;
  // A shared_future can be copied into the handler and waited on by several requests, which this
  // test needs because it sends twice to the same blocked server.
  std::shared_future<void> gate = release.get_future().share();
  zelk_test::StubHttpServer slow([gate](const zelk_test::StubRequest&) {
    gate.wait();
    return zelk_test::StubResponse{200, "late", {}};
  });
  Request req;
  req.url = slow.origin() + "/";
  req.headers = {{"Authorization", "Bearer s3cret", true}};
  req.timeout = std::chrono::milliseconds(200);
  auto res = zelk::http::send(req);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().reason, zelk::Reason::timed_out);
  // An error message may end up in a log, so the value of the credential must not appear in it.
  EXPECT_EQ(res.error().message.find("s3cret"), std::string::npos);
  // Cancelled while waiting.
  std::atomic<bool> cancel{true};
  // Far longer than the test should take, so that the result below can only come from the cancel
  // flag and not from the time-out.
  req.timeout = std::chrono::seconds(20);
  req.cancel = &cancel;
  auto cancelled = zelk::http::send(req);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().reason, zelk::Reason::cancelled);
  // Lets the blocked handlers return. It has to happen here: slow is destroyed before release, so
  // the promise's destructor would come too late to wake them.
  release.set_value();
  // Other schemes are refused.
  Request file;
  file.url = "file:///etc/passwd";
  EXPECT_FALSE(zelk::http::send(file));
}

TEST(Http, PercentEncodingAndStatusText) {
  // The space becomes %20 and the slash %2F; the two UTF-8 bytes of ü are escaped one by one as
  // %C3%BC, while ~._- pass unchanged.
  EXPECT_EQ(zelk::http::percent_encode_unreserved("a b/ü~._-"), "a%20b%2F%C3%BC~._-");
  EXPECT_EQ(zelk::http::status_text(404), "404 Not Found");
  // A code without a known phrase gives just the digits, with no trailing space.
  EXPECT_EQ(zelk::http::status_text(299), "299");
  EXPECT_EQ(zelk::http::reason_phrase(203), "Non-Authoritative Information");
  EXPECT_EQ(zelk::http::reason_phrase(451), "Unavailable For Legal Reasons");
  EXPECT_EQ(zelk::http::reason_phrase(306), std::nullopt);
  EXPECT_EQ(zelk::http::reason_phrase(0), std::nullopt);
}

// A TLS server of openssl's own with a self-signed certificate for
// 127.0.0.1: the peer a pinned request must accept, and an unpinned one refuse.
class SelfSignedServer {
 public:
  // A failing step leaves port_ or fingerprint_ empty and the test finds out through ready(),
  // since a fatal gtest assertion cannot be used in a constructor.
  SelfSignedServer() {
    // The process id keeps test processes running at the same time out of each other's files.
    dir_ = std::filesystem::temp_directory_path() / ("zelk-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::string key = (dir_ / "key.pem").string(), cert = (dir_ / "cert.pem").string();
    std::string make = "openssl req -x509 -newkey ed25519 -nodes -keyout '" + key + "' -out '" + cert +
                       "' -days 2 -subj /CN=selfhost -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return;
    std::string fp = "openssl x509 -in '" + cert + "' -noout -fingerprint -sha256";
    if (FILE* f = ::popen(fp.c_str(), "r")) {
      char buf[256] = {0};
      if (std::fgets(buf, sizeof buf, f)) {
        std::string line(buf);
        // A SHA-256 digest is 32 bytes, printed as 64 hex digits with 31 colons between them: 95
        // characters after the '='.
        if (auto eq = line.find('='); eq != std::string::npos) fingerprint_ = line.substr(eq + 1, 95);
      }
      ::pclose(f);
    }
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    // The child either becomes openssl or leaves through _exit, so the parent's exit handlers and
    // buffered output do not run a second time.
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 2);
      ::execlp("openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-www", "-cert", cert.c_str(), "-key",
               key.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // "ACCEPT 127.0.0.1:<port>" once it listens.
    FILE* f = ::fdopen(out[0], "r");
    char buf[256];
    // The parent has closed its copy of the write end, so a child that dies early ends this loop
    // with end of file instead of blocking it.
    while (f && std::fgets(buf, sizeof buf, f)) {
      std::string line(buf);
      if (line.starts_with("ACCEPT ")) {
        port_ = line.substr(line.rfind(':') + 1);
        while (!port_.empty() && (port_.back() == '\n' || port_.back() == '\r')) port_.pop_back();
        break;
      }
    }
    // Kept open until the destructor, so that later output of the child still has a reader.
    out_ = f;
  }
  ~SelfSignedServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_) std::fclose(out_);
    std::filesystem::remove_all(dir_);
  }
  bool ready() const { return !port_.empty() && fingerprint_.size() == 95; }
  std::string url() const { return "https://127.0.0.1:" + port_ + "/"; }
  const std::string& fingerprint() const { return fingerprint_; }

 private:
  std::filesystem::path dir_;
  std::string fingerprint_, port_;
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

TEST(Http, APinnedSelfSignedCertificateIsTrustedAndNoOtherIs) {
  SelfSignedServer server;
  ASSERT_TRUE(server.ready());
  Request plain;
  plain.url = server.url();
  plain.timeout = std::chrono::seconds(10);
  auto refused = zelk::http::send(plain);
  ASSERT_FALSE(refused.has_value()) << "a self-signed certificate verified without a pin";

  Request pinned = plain;
  pinned.pinned_cert_sha256 = server.fingerprint();  // upper case with colons, as openssl prints it
  auto ok = zelk::http::send(pinned);
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_EQ(ok->status, 200);

  Request wrong = plain;
  std::string other = server.fingerprint();
  // Changes one digit and keeps the form, so the pin is well formed but belongs to another
  // certificate.
  other[0] = other[0] == 'A' ? 'B' : 'A';
  wrong.pinned_cert_sha256 = other;
  EXPECT_FALSE(zelk::http::send(wrong).has_value());

  Request garbage = plain;
  garbage.pinned_cert_sha256 = "not-a-digest";
  auto bad = zelk::http::send(garbage);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message.find("fingerprint"), std::string::npos);
}

}  // namespace
