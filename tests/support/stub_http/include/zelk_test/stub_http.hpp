#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (a port the system picks) for tests of
// cloud clients: every request is recorded and answered by a handler that the
// test sets. One connection per request ("Connection: close"). Given a
// certificate and key it speaks HTTPS; `make_self_signed` makes a pair with
// the openssl program at test time.

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelk_test {

struct StubRequest {
  std::string method;
  std::string target;  // path and query
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// A self-signed certificate for 127.0.0.1 and its key, as PEM files.
struct TlsIdentity {
  std::string cert_path;
  std::string key_path;
  std::string sha256_hex;    // the certificate's SHA-256, 64 lower-case hex digits
  std::string fingerprint;   // the same as openssl prints it: "AB:CD:..."
};
// Makes one in `dir` (files "<name>.crt" and "<name>.key") with `openssl req`;
// throws when openssl fails.
TlsIdentity make_self_signed(const std::string& dir, const std::string& name);

struct StubResponse {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class StubHttpServer {
 public:
  using Handler = std::function<StubResponse(const StubRequest&)>;
  explicit StubHttpServer(Handler handler);
  // HTTPS with the given certificate.
  StubHttpServer(Handler handler, const TlsIdentity& tls);
  ~StubHttpServer();
  StubHttpServer(const StubHttpServer&) = delete;
  StubHttpServer& operator=(const StubHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" ("https://..." with TLS)
  std::string origin() const;
  std::vector<StubRequest> requests() const;

 private:
  void serve();
  void handle(int fd);

  void start();

  Handler handler_;
  void* tls_ctx_ = nullptr;  // SSL_CTX when serving HTTPS
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<StubRequest> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// Scripted answers for a stub, taken in turn; the last one is given again
// once they run out. Declare it before the server that calls `handler()`.
class AnswersInTurn {
 public:
  AnswersInTurn() : answers_{{200, "{}", {}}} {}
  void set(std::deque<StubResponse> answers) {
    std::lock_guard hold(mutex_);
    answers_ = std::move(answers);
  }
  StubResponse next() {
    std::lock_guard hold(mutex_);
    StubResponse r = answers_.front();
    if (answers_.size() > 1) answers_.pop_front();
    return r;
  }
  StubHttpServer::Handler handler() {
    return [this](const StubRequest&) { return next(); };
  }

 private:
  std::mutex mutex_;
  std::deque<StubResponse> answers_;
};

}  // namespace zelk_test
