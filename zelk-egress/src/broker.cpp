// The loopback forward proxy. One event loop on the thread that calls serve()
// holds every connection: a connection costs its sockets and small buffers,
// never a thread, so a run that opens thousands of sockets cannot exhaust the
// machine. Every phase has a bound: the number of connections served at once,
// the time to send a request head, the time to reach an allowed endpoint, and
// the time a forwarded connection may stay silent.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "text.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_egress/egress.hpp"

namespace zelk_egress::broker {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

zelk::Error os_error(std::string_view what, int err = errno) {
  return zelk::Error{fmt::format("{}: {}", what, std::strerror(err)), zelk::Reason::io};
}

constexpr std::string_view kBadRequest = "That is not a request this can forward.";
// A head that has not ended by this size is not read further.
constexpr std::size_t kMaxHead = 65537;
constexpr std::size_t kHeadRead = 1024;
constexpr std::size_t kTunnelBuffer = 16384;
// How long accepting rests when the process is out of descriptors, so a full
// listen queue does not spin the loop; a closing connection frees one sooner.
constexpr std::chrono::milliseconds kAcceptRest{100};

// Where a request head asks to go; nullopt for a head this cannot forward.
struct Target {
  std::string host;
  std::uint16_t port = 0;
  journal::Via via = journal::Via::Http;
};

std::optional<Target> read_target(std::string_view head) {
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
  if (words.size() < 2) return std::nullopt;
  const std::string_view method = words[0];
  const std::string_view target = words[1];

  std::optional<std::pair<std::string, std::uint16_t>> where;
  journal::Via via = journal::Via::Http;
  if (detail::ascii_iequal(method, "connect")) {
    via = journal::Via::Connect;
    where = split_host_port(target, 443);
  } else {
    const auto sep = target.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    const std::string_view scheme = target.substr(0, sep);
    std::string_view authority = target.substr(sep + 3);
    authority = authority.substr(0, authority.find('/'));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    where = split_host_port(authority, detail::ascii_iequal(scheme, "https") ? 443 : 80);
  }
  if (!where) return std::nullopt;
  return Target{std::move(where->first), where->second, via};
}

std::string response_text(std::uint16_t status, std::string_view body) {
  const char* reason = status == 403 ? "Forbidden" : status == 400 ? "Bad Request" : "Bad Gateway";
  return fmt::format(
             "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\nConnection: "
             "close\r\n\r\n",
             status, reason, body.size()) +
         std::string(body);
}

class Connection;

// The accept side of the loop: it counts the connections being served and
// stops accepting at the cap until one of them ends.
class Server {
 public:
  Server(int listener, std::shared_ptr<const policy::Egress> egress, std::shared_ptr<const journal::Journal> journal,
         const Limits& limits)
      : egress_(std::move(egress)), journal_(std::move(journal)), limits_(limits), rest_(io_) {
    acceptor_.emplace(io_);
    error_code ec;
    acceptor_->assign(tcp::v4(), listener, ec);
    if (ec) {
      ::close(listener);
      failure_ = os_error("accepting", ec.value());
    }
  }
  ~Server() {
    // Connections still held end with the loop below; they must not restart
    // accepting on the way out.
    stopping_ = true;
    acceptor_.reset();
  }

  zelk::Result<void> run() {
    if (failure_) return std::unexpected(*failure_);
    accept();
    for (;;) {
      try {
        io_.run();
        break;
      } catch (const std::exception&) {
        // A handler could not allocate: that connection is gone, the others go on.
      }
    }
    if (failure_) return std::unexpected(*failure_);
    return {};
  }

  asio::io_context& io() { return io_; }
  const policy::Egress& egress() const { return *egress_; }
  const journal::Journal& journal() const { return *journal_; }
  const Limits& limits() const { return limits_; }

  void release() {
    --active_;
    if (paused_ && !stopping_) {
      paused_ = false;
      accept();
    }
  }

 private:
  void accept() {
    acceptor_->async_accept([this](error_code ec, tcp::socket socket) { accepted(ec, std::move(socket)); });
  }
  void accepted(error_code ec, tcp::socket socket);

  std::shared_ptr<const policy::Egress> egress_;
  std::shared_ptr<const journal::Journal> journal_;
  Limits limits_;
  std::size_t active_ = 0;
  bool paused_ = false;
  bool stopping_ = false;
  std::optional<zelk::Error> failure_;
  asio::io_context io_{1};
  std::optional<tcp::acceptor> acceptor_;
  asio::steady_timer rest_;
};

// One client connection, from its request head to the end of the exchange.
// Every asynchronous operation holds the connection alive; close() cancels
// them all, and the last one to finish frees it.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server& server, tcp::socket client)
      : server_(server), client_(std::move(client)), upstream_(server.io()), timer_(server.io()) {}
  ~Connection() { server_.release(); }

  void start() {
    arm(server_.limits().head_timeout, &Connection::close);  // no head in time: closed without a reply
    read_head();
  }

 private:
  void arm(std::chrono::milliseconds after, void (Connection::*expired)()) {
    const std::uint64_t generation = ++timer_generation_;
    timer_.expires_after(after);
    timer_.async_wait([self = shared_from_this(), generation, expired](error_code ec) {
      if (ec || generation != self->timer_generation_ || self->closed_) return;
      (self.get()->*expired)();
    });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    error_code ignored;
    client_.close(ignored);
    upstream_.close(ignored);
    if (resolver_) resolver_->cancel();
    timer_.cancel();
  }

  void read_head() {
    const std::size_t before = head_.size();
    head_.resize(before + kHeadRead);
    client_.async_read_some(asio::buffer(head_.data() + before, kHeadRead),
                            [self = shared_from_this(), before](error_code ec, std::size_t n) {
                              self->head_.resize(before + n);
                              self->head_read(ec, before);
                            });
  }

  void head_read(error_code ec, std::size_t before) {
    if (closed_) return;
    if (ec) return close();  // no request, a failed read or end of stream: closed without a reply
    const std::size_t from = before >= 3 ? before - 3 : 0;
    if (const auto found = head_.find("\r\n\r\n", from); found != std::string::npos) {
      head_end_ = found + 4;
      return decide();
    }
    if (head_.size() >= kMaxHead) return close();  // head too large
    read_head();
  }

  void decide() {
    auto target = read_target(std::string_view(head_).substr(0, head_end_));
    if (!target) return respond(400, kBadRequest);
    target_ = std::move(*target);
    // The list decides before any name is resolved.
    if (!server_.egress().permits(target_.host, target_.port)) {
      server_.journal().refused(target_.host, target_.port, target_.via);
      return respond(403, refusal_text(target_.host, target_.port));
    }
    arm(server_.limits().connect_timeout, &Connection::give_up_reaching);
    resolver_.emplace(server_.io());
    resolver_->async_resolve(target_.host, std::to_string(target_.port),
                             [self = shared_from_this()](error_code ec, tcp::resolver::results_type found) {
                               self->resolved(ec, std::move(found));
                             });
  }

  // The endpoint took too long: the pending resolve or connect fails and answers 502.
  void give_up_reaching() {
    if (resolver_) resolver_->cancel();
    error_code ignored;
    upstream_.close(ignored);
  }

  void resolved(error_code ec, const tcp::resolver::results_type& found) {
    if (closed_) return;
    if (ec || found.empty())
      return respond(502, fmt::format("{}:{} is allowed, but this machine cannot resolve it.", target_.host,
                                      target_.port));
    asio::async_connect(upstream_, found, [self = shared_from_this()](error_code ec, const tcp::endpoint&) {
      self->connected(ec);
    });
  }

  void connected(error_code ec) {
    if (closed_) return;
    if (ec) return respond(502, fmt::format("{}:{} is allowed, but did not answer.", target_.host, target_.port));
    ::fcntl(upstream_.native_handle(), F_SETFD, FD_CLOEXEC);
    up_buffer_ = std::make_unique<char[]>(kTunnelBuffer);
    down_buffer_ = std::make_unique<char[]>(kTunnelBuffer);
    arm_idle();
    if (target_.via == journal::Via::Http) {
      // The head goes on as it came, with whatever the client sent after it.
      asio::async_write(upstream_, asio::buffer(head_), [self = shared_from_this()](error_code ec, std::size_t) {
        if (ec) return self->close();
        self->tunnel();
      });
    } else {
      reply_ = "HTTP/1.1 200 Connection established\r\n\r\n";
      asio::async_write(client_, asio::buffer(reply_), [self = shared_from_this()](error_code ec, std::size_t) {
        if (ec) return self->close();
        const std::string_view early = std::string_view(self->head_).substr(self->head_end_);
        if (early.empty()) return self->tunnel();
        asio::async_write(self->upstream_, asio::buffer(early.data(), early.size()),
                          [self](error_code ec, std::size_t) {
                            if (ec) return self->close();
                            self->tunnel();
                          });
      });
    }
  }

  // Copies both ways; each direction ends on its own with a half-close, so a
  // client that has finished sending still gets the rest of the reply.
  void tunnel() {
    if (closed_) return;
    std::string().swap(head_);
    directions_ = 2;
    pump(client_, upstream_, up_buffer_.get());
    pump(upstream_, client_, down_buffer_.get());
  }

  void pump(tcp::socket& from, tcp::socket& to, char* buffer) {
    from.async_read_some(asio::buffer(buffer, kTunnelBuffer),
                         [self = shared_from_this(), &from, &to, buffer](error_code ec, std::size_t n) {
                           if (self->closed_) return;
                           if (ec) return self->direction_done(to);
                           self->moved_ = true;
                           asio::async_write(to, asio::buffer(buffer, n), [self, &from, &to, buffer](error_code ec, std::size_t) {
                             if (self->closed_) return;
                             if (ec) return self->direction_done(to);
                             self->pump(from, to, buffer);
                           });
                         });
  }

  void direction_done(tcp::socket& to) {
    error_code ignored;
    to.shutdown(tcp::socket::shutdown_send, ignored);
    if (--directions_ == 0) close();
  }

  // A forwarded connection is closed once a whole idle period has passed
  // with nothing moved either way.
  void arm_idle() { arm(server_.limits().idle_timeout, &Connection::idle_check); }
  void idle_check() {
    if (!moved_) return close();
    moved_ = false;
    arm_idle();
  }

  void respond(std::uint16_t status, std::string_view body) {
    reply_ = response_text(status, body);
    arm(server_.limits().head_timeout, &Connection::close);  // a client that does not read its answer
    asio::async_write(client_, asio::buffer(reply_), [self = shared_from_this()](error_code, std::size_t) {
      error_code ignored;
      self->client_.shutdown(tcp::socket::shutdown_both, ignored);
      self->close();
    });
  }

  Server& server_;
  tcp::socket client_;
  tcp::socket upstream_;
  asio::steady_timer timer_;
  std::uint64_t timer_generation_ = 0;
  std::optional<tcp::resolver> resolver_;
  std::string head_;  // the request head and any bytes that came after it
  std::size_t head_end_ = 0;
  Target target_;
  std::string reply_;
  std::unique_ptr<char[]> up_buffer_;
  std::unique_ptr<char[]> down_buffer_;
  int directions_ = 0;
  bool moved_ = false;
  bool closed_ = false;
};

bool out_of_resources(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec.value() == ENFILE || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory;
}

void Server::accepted(error_code ec, tcp::socket socket) {
  if (stopping_ || ec == asio::error::operation_aborted) return;
  if (ec) {
    if (ec == asio::error::bad_descriptor || ec == asio::error::invalid_argument || ec == asio::error::not_socket) {
      failure_ = os_error("accepting", ec.value());
      io_.stop();
      return;
    }
    if (out_of_resources(ec)) {
      rest_.expires_after(kAcceptRest);
      rest_.async_wait([this](error_code waited) {
        if (!waited && !stopping_) accept();
      });
      return;
    }
    return accept();  // a connection that failed on the way in is skipped
  }
  ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
  ++active_;
  std::make_shared<Connection>(*this, std::move(socket))->start();
  if (active_ < limits_.max_connections) {
    accept();
  } else {
    paused_ = true;  // the rest wait in the listen queue until a connection ends
  }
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

zelk::Result<Broker> Broker::bind(policy::Egress egress, std::filesystem::path journal_path,
                                  std::function<std::int64_t()> now) {
  if (!now) return zelk::fail("the broker needs a clock for its journal");
  const int raw = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (raw < 0) return std::unexpected(os_error("creating the listening socket"));
  Broker b;
  b.listener_ = raw;  // closed by the broker from here on
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(raw, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0)
    return std::unexpected(os_error("binding 127.0.0.1"));
  if (::listen(raw, SOMAXCONN) < 0) return std::unexpected(os_error("listening on 127.0.0.1"));
  b.egress_ = std::make_shared<const policy::Egress>(std::move(egress));
  b.journal_ = std::make_shared<const journal::Journal>(journal::Journal{std::move(journal_path), std::move(now)});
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
  auto port = this->port();
  if (!port) return std::unexpected(port.error());
  // A temporary file beside it renamed into place: a reader sees no port or
  // the whole port, never part of it.
  return zelk::fs::write_bytes(port_file, fmt::format("{}\n", *port), {.mode = 0644, .follow_links = true});
}

zelk::Result<void> Broker::serve(const Limits& limits) {
  // The loop owns a copy of the listener, so the broker keeps its own for port().
  const int listener = ::fcntl(listener_, F_DUPFD_CLOEXEC, 0);
  if (listener < 0) return std::unexpected(os_error("accepting"));
  Server server(listener, egress_, journal_, limits);
  return server.run();
}

}  // namespace zelk_egress::broker
