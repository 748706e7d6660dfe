/*
 * Gives agent tests a context, scripts, a loopback HTTP server and an event recorder. The server
 * binds and listens in its constructor, so url() works at once, while a background thread serves
 * at most one connection. The destructor puts one byte into a pipe that the thread polls next to
 * its sockets, then joins the thread. The recorder shares its event list between emitting and
 * waiting threads under one mutex, and each emit wakes the waiters to test their condition again.
 */
#include "support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace zelk_agents::testing {

zelk::repo::Context context_of(std::optional<std::filesystem::path> home, std::optional<std::string> path) {
  zelk::repo::Context context;
  context.home = std::move(home);
  // An unset path leaves PATH out of the map, while an empty string adds it with an empty value.
  if (path) context.env.emplace("PATH", std::move(*path));
  return context;
}

void write_script(const std::filesystem::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  // These permissions replace the file's mode, giving 0750: 0700 for the owner plus 0040 and 0010
  // for the group.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
}

std::string unique_name(const std::string& stem) {
  static std::atomic<int> counter{0};
  return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

HttpStub::HttpStub(std::string response) : response_(std::move(response)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname reads it back below for url().
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 4) != 0) {
    throw std::runtime_error("stub server cannot listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("stub server cannot make its stop pipe");
  thread_ = std::thread([this] {
    // Waits until `fd` is readable; false once the stub is told to stop.
    auto wait_for = [this](int fd) {
      pollfd p[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      while (::poll(p, 2, -1) < 0) {
      }
      // The stop byte is never read, so later polls see it too, and stopping wins even when `fd`
      // is readable at the same time.
      return p[1].revents == 0;
    };
    if (!wait_for(listen_fd_)) return;
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && wait_for(fd)) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    // The head is stored before the atomic counter goes up, so a test that sees received_request()
    // true can read request_head() without a race.
    head_ = head;
    ++requests_;
    if (!response_.empty()) {
      (void)!::write(fd, response_.data(), response_.size());
    } else {
      // A server that never answers: it holds the connection until told to stop.
      pollfd stop{stop_pipe_[0], POLLIN, 0};
      while (::poll(&stop, 1, -1) < 0) {
      }
    }
    ::close(fd);
  });
}

HttpStub::~HttpStub() {
  (void)!::write(stop_pipe_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

std::string HttpStub::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

bool RecordingSink::emit(const std::string& event, const zelk::Json& payload) {
  {
    std::lock_guard guard(lock_);
    events_.emplace_back(event, payload);
  }
  changed_.notify_all();
  return true;
}

bool RecordingSink::wait_until(
    const std::function<bool(const std::vector<std::pair<std::string, zelk::Json>>&)>& done,
    std::chrono::seconds limit) {
  std::unique_lock guard(lock_);
  // `done` runs with the mutex held, so calling events() or emit() from it would deadlock.
  return changed_.wait_for(guard, limit, [&] { return done(events_); });
}

std::vector<std::pair<std::string, zelk::Json>> RecordingSink::events() const {
  std::lock_guard guard(lock_);
  return events_;
}

}  // namespace zelk_agents::testing
