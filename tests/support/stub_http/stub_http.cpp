/*
 * Serves canned HTTP or HTTPS answers on the loopback address and records what clients sent. The
 * constructor opens the listening socket and starts a thread running `serve`, which hands each
 * connection to a worker thread in `handle`. A worker reads one request, stores it under `mutex_`,
 * asks the handler for the answer, sends it and closes. `Conn` hides whether the bytes pass
 * through TLS. The destructor stops the accepting thread first and then waits for the workers.
 */
#include "zelk_test/stub_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zelk_test {

namespace {

// One accepted connection, plain or TLS.
struct Conn {
  int fd = -1;
  SSL* ssl = nullptr;

  // Both branches return a positive byte count, or zero or less at the end of the stream or on an
  // error, so callers test only n <= 0.
  ssize_t recv(char* buf, std::size_t n) const {
    if (ssl) return ::SSL_read(ssl, buf, static_cast<int>(n));
    return ::recv(fd, buf, n, 0);
  }
  bool write_all(const std::string& data) const {
    std::size_t off = 0;
    while (off < data.size()) {
      // MSG_NOSIGNAL turns a write to a client that hung up into an error return instead of a
      // SIGPIPE.
      ssize_t n = ssl ? ::SSL_write(ssl, data.data() + off, static_cast<int>(data.size() - off))
                      : ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }
  // The TLS goodbye is written to the socket, so it has to come before the descriptor is closed.
  void close() {
    if (ssl) {
      ::SSL_shutdown(ssl);
      ::SSL_free(ssl);
      ssl = nullptr;
    }
    ::close(fd);
  }
};

// Runs the command through the shell and returns its standard output; any status other than 0
// throws.
std::string run_capture(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("stub http: popen");
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  if (::pclose(p) != 0) throw std::runtime_error("stub http: " + command);
  return out;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

TlsIdentity make_self_signed(const std::string& dir, const std::string& name) {
  TlsIdentity id;
  id.cert_path = dir + "/" + name + ".crt";
  id.key_path = dir + "/" + name + ".key";
  // The subjectAltName entry is needed because clients that connect to an IP address check it
  // against that list.
  run_capture("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=" + name +
              " -addext subjectAltName=IP:127.0.0.1 -keyout '" + id.key_path + "' -out '" + id.cert_path +
              "' 2>/dev/null");
  std::string line = run_capture("openssl x509 -noout -fingerprint -sha256 -in '" + id.cert_path + "'");
  auto eq = line.find('=');
  if (eq == std::string::npos) throw std::runtime_error("stub http: no fingerprint");
  // openssl prints a label, "=", and the fingerprint. "…=AB:CD" with a newline gives the
  // fingerprint "AB:CD" and the hex "abcd".
  id.fingerprint = line.substr(eq + 1);
  while (!id.fingerprint.empty() && (id.fingerprint.back() == '\n' || id.fingerprint.back() == '\r'))
    id.fingerprint.pop_back();
  for (char c : id.fingerprint) {
    if (c != ':') id.sha256_hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return id;
}

StubHttpServer::StubHttpServer(Handler handler) : handler_(std::move(handler)) { start(); }

StubHttpServer::StubHttpServer(Handler handler, const TlsIdentity& tls) : handler_(std::move(handler)) {
  SSL_CTX* ctx = ::SSL_CTX_new(::TLS_server_method());
  if (!ctx || ::SSL_CTX_use_certificate_file(ctx, tls.cert_path.c_str(), SSL_FILETYPE_PEM) != 1 ||
      ::SSL_CTX_use_PrivateKey_file(ctx, tls.key_path.c_str(), SSL_FILETYPE_PEM) != 1) {
    // The destructor does not run when a constructor throws, so the context is freed here.
    if (ctx) ::SSL_CTX_free(ctx);
    throw std::runtime_error("stub http: certificate");
  }
  // Must be set before `start`, since the workers read it without a lock to choose between TLS and
  // plain.
  tls_ctx_ = ctx;
  // OpenSSL writes to the socket itself (a session ticket after the handshake, say): a client
  // that hung up must not end the test process with SIGPIPE, as it would not a real server.
  std::signal(SIGPIPE, SIG_IGN);
  start();
}

void StubHttpServer::start() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("stub http: socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; `getsockname` below reads back which one it was.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("stub http: bind");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, when the socket listens and `port_` is set. A client may connect as soon as the
  // constructor returns, even before the thread reaches its first accept.
  acceptor_ = std::thread([this] { serve(); });
}

StubHttpServer::~StubHttpServer() {
  // Set before the shutdown, which wakes the blocked accept with an error; `serve` then sees the
  // flag and returns. The descriptor is closed only after the join, so its number cannot be reused
  // while `serve` still accepts on it.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // The threads are moved out so that the joins happen without the lock. A worker needs `mutex_`
    // to record its request, and joining it with the lock held would deadlock.
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
  // Freed after the joins, because workers create their sessions from this context.
  if (tls_ctx_) ::SSL_CTX_free(static_cast<SSL_CTX*>(tls_ctx_));
}

std::string StubHttpServer::origin() const {
  return std::string(tls_ctx_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Returns a copy, as workers may still be adding requests.
std::vector<StubRequest> StubHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void StubHttpServer::serve() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    // Finished threads stay in the list until the destructor joins them.
    workers_.emplace_back([this, fd] { handle(fd); });
  }
}

void StubHttpServer::handle(int fd) {
  Conn conn{fd, nullptr};
  if (tls_ctx_) {
    conn.ssl = ::SSL_new(static_cast<SSL_CTX*>(tls_ctx_));
    ::SSL_set_fd(conn.ssl, fd);
    if (::SSL_accept(conn.ssl) != 1) {
      // A client that refused the certificate: nothing to record.
      ::SSL_free(conn.ssl);
      ::close(fd);
      return;
    }
  }
  std::string data;
  char buf[8192];
  std::size_t header_end = std::string::npos;
  // Reads until the blank line that ends the headers. The search covers all data so far, so a
  // separator split between two reads is still found. The last read may already hold part of the
  // body.
  while (header_end == std::string::npos) {
    ssize_t n = conn.recv(buf, sizeof buf);
    if (n <= 0) {
      conn.close();
      return;
    }
    data.append(buf, static_cast<std::size_t>(n));
    header_end = data.find("\r\n\r\n");
  }
  StubRequest req;
  std::size_t line_end = data.find("\r\n");
  std::string first = data.substr(0, line_end);
  // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the method is the first 3 characters
  // and the target the 6 from position 4.
  auto sp1 = first.find(' ');
  auto sp2 = first.find(' ', sp1 + 1);
  req.method = first.substr(0, sp1);
  req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t pos = line_end + 2;
  // The last header's line end is the one at `header_end`, so `pos` moves past it and the loop
  // stops.
  while (pos < header_end) {
    std::size_t e = data.find("\r\n", pos);
    std::string line = data.substr(pos, e - pos);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      // When a header is repeated, the later value replaces the earlier one.
      req.headers[name] = value;
    }
    pos = e + 2;
  }
  std::size_t length = 0;
  if (auto it = req.headers.find("content-length"); it != req.headers.end()) length = std::stoul(it->second);
  // Starts with the body bytes that came along with the headers; the loop fetches the rest up to
  // Content-Length. If the client stops early, the shorter body is still recorded and answered.
  req.body = data.substr(header_end + 4);
  while (req.body.size() < length) {
    ssize_t n = conn.recv(buf, sizeof buf);
    if (n <= 0) break;
    req.body.append(buf, static_cast<std::size_t>(n));
  }
  {
    std::lock_guard lock(mutex_);
    // Recorded before the answer goes out, so a client that has its response finds the request in
    // `requests()`.
    requests_.push_back(req);
  }
  // Runs outside the lock, so a handler may call `requests()`. Connections are served in parallel,
  // so a handler with state of its own needs its own lock.
  StubResponse res = handler_(req);
  std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reason(res.status) + "\r\n";
  out += "Content-Length: " + std::to_string(res.body.size()) + "\r\nConnection: close\r\n";
  for (const auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
  out += "\r\n" + res.body;
  (void)conn.write_all(out);
  if (conn.ssl) {
    conn.close();
    return;
  }
  ::shutdown(fd, SHUT_WR);
  // Reads until the client closes its side. Closing with unread input would make the kernel send a
  // reset, which can cost the client the end of the response.
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  ::close(fd);
}

}  // namespace zelk_test
