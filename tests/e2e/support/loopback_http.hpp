#pragma once
// A one-host HTTP/1.1 stub on 127.0.0.1 for tests: records every request; answers each with a
// fixed response, or, in silent mode, reads the request and never answers (the connection stays
// open until the stub goes away).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zelk_test {

struct HttpRequest {
  std::string method;
  std::string path;
  std::string headers;  // the raw header block
  std::string body;
};

class LoopbackHttp {
 public:
  enum class Mode { Answer, Silent };

  explicit LoopbackHttp(Mode mode = Mode::Answer, std::string body = "{}", int status = 200)
      : mode_(mode), body_(std::move(body)), status_(status) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 64);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { loop(); });
  }

  ~LoopbackHttp() {
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listen_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Waits for the n-th request (1-based) to have arrived, up to `limit`.
  std::optional<HttpRequest> wait_request(std::size_t n = 1,
                                          std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; })) return std::nullopt;
    return requests_[n - 1];
  }

  std::vector<HttpRequest> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void loop() {
    while (true) {
      pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      HttpRequest r = read_request(c);
      {
        std::lock_guard lock(mu_);
        requests_.push_back(r);
      }
      cv_.notify_all();
      if (mode_ == Mode::Silent) {
        held_.push_back(c);
        continue;
      }
      const std::string resp = "HTTP/1.1 " + std::to_string(status_) + " OK\r\nContent-Type: application/json\r\n"
                               "Content-Length: " + std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
      (void)!::write(c, resp.data(), resp.size());
      ::close(c);
    }
  }

  static HttpRequest read_request(int c) {
    std::string data;
    char buf[4096];
    std::size_t need = std::string::npos;
    while (true) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      const auto end = data.find("\r\n\r\n");
      if (end != std::string::npos && need == std::string::npos) {
        std::size_t len = 0;
        std::string lower = data.substr(0, end);
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (auto cl = lower.find("content-length:"); cl != std::string::npos) len = std::stoul(lower.substr(cl + 15));
        need = end + 4 + len;
      }
      if (need != std::string::npos && data.size() >= need) break;
    }
    HttpRequest r;
    const auto line_end = data.find("\r\n");
    const std::string line = data.substr(0, line_end);
    const auto sp1 = line.find(' ');
    const auto sp2 = line.find(' ', sp1 + 1);
    if (sp1 != std::string::npos) r.method = line.substr(0, sp1);
    if (sp2 != std::string::npos) r.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const auto end = data.find("\r\n\r\n");
    if (end != std::string::npos) {
      r.headers = data.substr(0, end);
      r.body = data.substr(end + 4);
    }
    return r;
  }

  Mode mode_;
  std::string body_;
  int status_;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  std::vector<int> held_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<HttpRequest> requests_;
};

}  // namespace zelk_test
