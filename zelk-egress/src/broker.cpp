#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "text.hpp"
#include "zelk/json.hpp"
#include "zelk_egress/egress.hpp"

namespace zelk_egress::broker {
namespace {

// A socket descriptor closed on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

zelk::Error os_error(std::string_view what, int err = errno) {
  return zelk::Error{fmt::format("{}: {}", what, std::strerror(err)), "io"};
}

void set_read_timeout(int fd, int seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

ssize_t read_some(int fd, char* buf, std::size_t len) {
  for (;;) {
    const ssize_t n = ::recv(fd, buf, len, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// Connects with a time-out; the socket is blocking again afterwards.
Fd connect_with_timeout(const addrinfo& ai, int seconds) {
  Fd s(::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC, ai.ai_protocol));
  if (!s) return {};
  const int flags = ::fcntl(s.get(), F_GETFL);
  ::fcntl(s.get(), F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(s.get(), ai.ai_addr, ai.ai_addrlen);
  if (rc < 0 && errno != EINPROGRESS) return {};
  if (rc < 0) {
    pollfd p{s.get(), POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, seconds * 1000);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return {};
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len) < 0 || err != 0) return {};
  }
  ::fcntl(s.get(), F_SETFL, flags);
  return s;
}

void respond_fd(int client, std::uint16_t status, std::string_view body) {
  const char* reason = status == 403 ? "Forbidden" : status == 400 ? "Bad Request" : "Bad Gateway";
  const std::string head = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
      status, reason, body.size());
  if (write_all(client, head)) write_all(client, body);
  ::shutdown(client, SHUT_RDWR);
}

constexpr std::string_view kBadRequest = "That is not a request this can forward.";

void copy(int from, int to) {
  char buf[8192];
  for (;;) {
    const ssize_t n = read_some(from, buf, sizeof buf);
    if (n <= 0) return;
    if (!write_all(to, std::string_view(buf, static_cast<std::size_t>(n)))) return;
  }
}

// Copies both ways; each direction ends on its own with a half-close, so a
// client that has finished sending still gets the rest of the reply.
void splice_fds(int client, int upstream) {
  std::thread up;
  try {
    up = std::thread([client, upstream] {
      copy(client, upstream);
      ::shutdown(upstream, SHUT_WR);
    });
  } catch (...) {
    return;  // no second thread: the caller closes both sockets
  }
  copy(upstream, client);
  ::shutdown(client, SHUT_WR);
  up.join();
}

}  // namespace

std::optional<std::pair<std::string, std::uint16_t>> split_host_port(std::string_view text, std::uint16_t default_port) {
  const std::string_view t = detail::trim(text);
  if (t.empty()) return std::nullopt;
  if (const auto colon = t.rfind(':'); colon != std::string_view::npos) {
    const auto port = detail::parse_port(t.substr(colon + 1));
    if (!port) return std::nullopt;
    const std::string_view host = t.substr(0, colon);
    if (host.empty()) return std::nullopt;
    return std::pair{detail::ascii_lower(host), *port};
  }
  return std::pair{detail::ascii_lower(t), default_port};
}

std::string refusal_text(std::string_view host, std::uint16_t port) {
  return fmt::format(
      "Zelk stopped this: {}:{} is not on this project's allowlist.\n\n"
      "The setup phase of this run had the network and installed with it. The agent phase does not: it can reach "
      "only what the project declared in `[env.network]` of .zelk/settings.toml, plus the agent's own model and the "
      "remote this checkout came from.\n\n"
      "If the work genuinely needs {}, add it to that list, sign the spec again (`zelk env sign`), and start the run "
      "over. If you did not expect this, something in the context asked for it — that is what the list is for.\n",
      host, port, host);
}

std::filesystem::path port_part_path(const std::filesystem::path& port_file) {
  const std::string name = port_file.filename().string();
  const auto dot = name.rfind('.');
  std::string temp = (dot == std::string::npos || dot == 0) ? name + ".port.part" : name.substr(0, dot + 1) + "port.part";
  return port_file.parent_path() / temp;
}

void serve_one(int client_fd, std::shared_ptr<const policy::Egress> egress,
               std::shared_ptr<const journal::Journal> journal) {
  Fd client(client_fd);
  set_read_timeout(client.get(), 30);

  std::string buffer;
  std::size_t head_end = std::string::npos;
  char chunk[1024];
  while (head_end == std::string::npos) {
    const ssize_t n = read_some(client.get(), chunk, sizeof chunk);
    if (n <= 0) return;  // no request, a failed read or the time-out: closed without a reply
    const std::size_t before = buffer.size();
    buffer.append(chunk, static_cast<std::size_t>(n));
    const std::size_t from = before >= 3 ? before - 3 : 0;
    if (const auto found = buffer.find("\r\n\r\n", from); found != std::string::npos) {
      head_end = found + 4;
      break;
    }
    if (buffer.size() >= 65537) return;  // head too large
  }
  const std::string_view head(buffer.data(), head_end);
  const std::string_view early(buffer.data() + head_end, buffer.size() - head_end);

  const std::string decoded = zelk::json::utf8_lossy(head);
  std::string_view line(decoded);
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = detail::trim(line);
  std::vector<std::string_view> words;
  {
    std::size_t i = 0;
    auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
    while (i < line.size() && words.size() < 2) {
      while (i < line.size() && is_ws(line[i])) ++i;
      std::size_t j = i;
      while (j < line.size() && !is_ws(line[j])) ++j;
      if (j > i) words.push_back(line.substr(i, j - i));
      i = j;
    }
  }
  if (words.size() < 2) return respond_fd(client.get(), 400, kBadRequest);
  const std::string_view method = words[0];
  const std::string_view target = words[1];

  std::optional<std::pair<std::string, std::uint16_t>> where;
  journal::Via via = journal::Via::Http;
  if (detail::ascii_iequal(method, "connect")) {
    via = journal::Via::Connect;
    where = split_host_port(target, 443);
  } else {
    const auto sep = target.find("://");
    if (sep == std::string_view::npos) return respond_fd(client.get(), 400, kBadRequest);
    const std::string_view scheme = target.substr(0, sep);
    std::string_view authority = target.substr(sep + 3);
    authority = authority.substr(0, authority.find('/'));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    where = split_host_port(authority, detail::ascii_iequal(scheme, "https") ? 443 : 80);
  }
  if (!where) return respond_fd(client.get(), 400, kBadRequest);
  const auto& [host, port] = *where;

  // The list decides before any name is resolved.
  if (!egress->permits(host, port)) {
    journal->refused(host, port, via);
    return respond_fd(client.get(), 403, refusal_text(host, port));
  }

  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port_text = std::to_string(port);
  if (::getaddrinfo(host.c_str(), port_text.c_str(), &hints, &found) != 0 || found == nullptr) {
    if (found != nullptr) ::freeaddrinfo(found);
    return respond_fd(client.get(), 502, fmt::format("{}:{} is allowed, but this machine cannot resolve it.", host, port));
  }
  Fd upstream = connect_with_timeout(*found, 20);
  ::freeaddrinfo(found);
  if (!upstream) return respond_fd(client.get(), 502, fmt::format("{}:{} is allowed, but did not answer.", host, port));

  set_read_timeout(client.get(), 0);
  set_read_timeout(upstream.get(), 0);
  if (via == journal::Via::Http) {
    if (!write_all(upstream.get(), head) || !write_all(upstream.get(), early)) return;
  } else {
    if (!write_all(client.get(), "HTTP/1.1 200 Connection established\r\n\r\n")) return;
    if (!early.empty() && !write_all(upstream.get(), early)) return;
  }
  splice_fds(client.get(), upstream.get());
}

zelk::Result<Broker> Broker::bind(policy::Egress egress, std::filesystem::path journal_path) {
  Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) return std::unexpected(os_error("creating the listening socket"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0)
    return std::unexpected(os_error("binding 127.0.0.1"));
  if (::listen(s.get(), SOMAXCONN) < 0) return std::unexpected(os_error("listening on 127.0.0.1"));
  Broker b;
  b.egress_ = std::make_shared<const policy::Egress>(std::move(egress));
  b.journal_ = std::make_shared<const journal::Journal>(journal::Journal{std::move(journal_path), {}});
  b.listener_ = s.release();
  return b;
}

Broker::Broker(Broker&& o) noexcept
    : egress_(std::move(o.egress_)), journal_(std::move(o.journal_)), listener_(std::exchange(o.listener_, -1)) {}

Broker& Broker::operator=(Broker&& o) noexcept {
  if (this != &o) {
    if (listener_ >= 0) ::close(listener_);
    egress_ = std::move(o.egress_);
    journal_ = std::move(o.journal_);
    listener_ = std::exchange(o.listener_, -1);
  }
  return *this;
}

Broker::~Broker() {
  if (listener_ >= 0) ::close(listener_);
}

zelk::Result<std::uint16_t> Broker::port() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) < 0)
    return std::unexpected(os_error("reading the listener's address"));
  return ntohs(addr.sin_port);
}

zelk::Result<void> Broker::announce(const std::filesystem::path& port_file) const {
  std::error_code ec;
  if (port_file.has_parent_path()) {
    std::filesystem::create_directories(port_file.parent_path(), ec);
    if (ec) return zelk::fail(fmt::format("creating {}: {}", port_file.parent_path().string(), ec.message()), "io");
  }
  const auto temp = port_part_path(port_file);
  auto port = this->port();
  if (!port) return std::unexpected(port.error());
  const std::string text = fmt::format("{}\n", *port);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(os_error(fmt::format("writing {}", temp.string())));
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int write_err = errno;
  if (::close(fd) != 0 || !ok) return std::unexpected(os_error(fmt::format("writing {}", temp.string()), write_err));
  std::filesystem::rename(temp, port_file, ec);
  if (ec) return zelk::fail(fmt::format("renaming {}: {}", temp.string(), ec.message()), "io");
  return {};
}

zelk::Result<void> Broker::serve() {
  for (;;) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) return std::unexpected(os_error("accepting"));
      continue;  // a failed accept is skipped
    }
    try {
      std::thread(serve_one, client, egress_, journal_).detach();
    } catch (...) {
      ::close(client);  // no thread for this connection: close it, keep serving the others
    }
  }
}

}  // namespace zelk_egress::broker
