// The WebSocket client over Boost.Beast. Each connection is a small state
// machine on its loop: resolve, TCP connect, (TLS), upgrade, then one read
// always pending and one write at a time. Every stage before the open one
// runs under a deadline timer; the certificate of a wss server is judged
// once after the TLS handshake, against the system's roots and the host, or
// against the pin.

#include "zelk/ws.hpp"

#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <deque>
#include <fmt/format.h>

#include "peer.hpp"

namespace zelk::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Runs WebSocket connections and timers on one io_context, whose handlers run on the thread inside
// Loop::run. open parses the address and starts a Conn, whose completion handlers each start the
// next stage until reading and writing go on side by side. Calls from other threads are posted to
// the loop, so the flags and the queue need no lock. Each pending operation holds a shared pointer
// to its object, and ended_ makes handlers that complete late return without a second report.
struct Loop::Impl {
  asio::io_context io{1};
};

Loop::Loop() : impl_(std::make_unique<Impl>()) {}
Loop::~Loop() = default;

void Loop::run() {
  // An io_context that ran out of work stays stopped; without the restart a second run would
  // return at once.
  impl_->io.restart();
  impl_->io.run();
}

void Loop::post(std::function<void()> fn) { asio::post(impl_->io, std::move(fn)); }

namespace {

// The pending wait owns the timer, so dropping the pointer that Loop::after returned does not
// cancel the call.
class AsioTimer : public Timer, public std::enable_shared_from_this<AsioTimer> {
 public:
  explicit AsioTimer(asio::io_context& io) : timer_(io) {}
  void start(std::chrono::milliseconds delay, std::function<void()> fn) {
    timer_.expires_after(delay);
    timer_.async_wait([self = shared_from_this(), fn = std::move(fn)](const error_code& ec) {
      // The flag covers an expiry already queued when the cancel runs: timer_.cancel() cannot take
      // that one back, and it arrives without an error.
      if (!ec && !self->cancelled_) fn();
    });
  }
  void cancel() override {
    // The asio timer may not be used from two threads at once, so the cancel itself happens on the
    // loop.
    asio::post(timer_.get_executor(), [self = shared_from_this()] {
      self->cancelled_ = true;
      self->timer_.cancel();
    });
  }

 private:
  asio::steady_timer timer_;
  bool cancelled_ = false;
};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <class Stream>
class Conn : public Connection, public std::enable_shared_from_this<Conn<Stream>> {
 public:
  // ws_ is built from tls_.get(), and members are initialised in the order they are declared, so
  // tls_ has to stay declared before ws_.
  Conn(asio::io_context& io, Url url, Options options, Handlers handlers, std::shared_ptr<asio::ssl::context> tls)
      : io_(io),
        url_(std::move(url)),
        options_(std::move(options)),
        handlers_(std::move(handlers)),
        resolver_(io),
        deadline_(io),
        tls_(std::move(tls)),
        ws_(make_stream(io, tls_.get())) {}

  // Kept out of the constructor because shared_from_this works only once a shared_ptr owns the
  // object. Call it once, right after make_shared.
  void start() {
    ws_.read_message_max(options_.max_message);
    // This one deadline covers both the look-up and the TCP connect; on_connect replaces it.
    arm(options_.connect_timeout, "connecting timed out");
    resolver_.async_resolve(url_.host, url_.port,
                            [self = this->shared_from_this()](const error_code& ec, tcp::resolver::results_type results) {
                              self->on_resolve(ec, std::move(results));
                            });
  }

  void send_text(std::string text) override {
    asio::post(io_, [self = this->shared_from_this(), text = std::move(text)]() mutable {
      // Texts sent before the upgrade wait in outbox_ until on_upgrade pumps it; those that reach
      // the loop after a close are dropped.
      if (self->ended_ || self->closing_) return;
      self->outbox_.push_back(std::move(text));
      self->pump();
    });
  }

  void close() override {
    asio::post(io_, [self = this->shared_from_this()] {
      if (self->ended_ || self->closing_) return;
      self->closing_ = true;
      if (!self->open_) {
        // Still connecting: stop the stage in flight; the end is a clean one.
        self->finish({Stage::closed, {}, false});
        self->shutdown();
        return;
      }
      // Texts queued before the close still go out first, as pump sends the closing message only
      // when outbox_ is empty.
      self->pump();
    });
  }

 private:
  static constexpr bool kTls = std::is_same_v<Stream, websocket::stream<beast::ssl_stream<beast::tcp_stream>>>;

  static Stream make_stream(asio::io_context& io, asio::ssl::context* tls) {
    if constexpr (kTls) {
      return Stream(io, *tls);
    } else {
      (void)tls;  // plain connections have no TLS context
      return Stream(io);
    }
  }

  auto& tcp_layer() { return beast::get_lowest_layer(ws_); }

  // A deadline for the current stage: when it passes, the socket is closed
  // and the pending operation fails; the end names `what`.
  void arm(std::chrono::milliseconds limit, std::string what) {
    // Setting a new expiry cancels the wait before it, whose handler then gets an error and
    // returns, so one timer serves the stages in turn.
    deadline_.expires_after(limit);
    deadline_.async_wait([self = this->shared_from_this(), what = std::move(what)](const error_code& ec) {
      if (ec) return;
      // Set before the socket closes, so that failure_text names the timeout and not the aborted
      // operation it causes.
      self->timeout_text_ = what;
      self->resolver_.cancel();
      self->shutdown();
    });
  }
  void disarm() { deadline_.cancel(); }

  void shutdown() {
    error_code ignored;
    tcp_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
    tcp_layer().socket().close(ignored);
  }

  std::string failure_text(const error_code& ec) {
    if (!timeout_text_.empty()) return timeout_text_;
    return ec.message();
  }

  void fail(Stage stage, std::string message) {
    // finish sets ended_ before the socket closes, so the handlers of the operations this aborts
    // return quietly.
    finish({stage, std::move(message), false});
    shutdown();
  }

  void finish(End end) {
    // The first end wins; this check is what makes on_end run once.
    if (ended_) return;
    ended_ = true;
    // A deadline left running would keep Loop::run from returning until it expired.
    disarm();
    if (handlers_.on_end) handlers_.on_end(end);
  }

  void on_resolve(const error_code& ec, tcp::resolver::results_type results) {
    if (ended_) return;
    if (ec) return fail(Stage::connect, failure_text(ec));
    tcp_layer().async_connect(results, [self = this->shared_from_this()](const error_code& ec2, const tcp::endpoint&) {
      self->on_connect(ec2);
    });
  }

  void on_connect(const error_code& ec) {
    if (ended_) return;
    if (ec) return fail(Stage::connect, failure_text(ec));
    disarm();
    // A fresh limit, not the rest of the last one: with the defaults, a connect that took 9 s
    // still leaves 10 s here, for TLS and the upgrade together.
    arm(options_.handshake_timeout, "the handshake timed out");
    if constexpr (kTls) {
      // The certificate is judged after the handshake.
      detail::name_server(ws_.next_layer().native_handle(), url_.host);
      ws_.next_layer().async_handshake(asio::ssl::stream_base::client,
                                       [self = this->shared_from_this()](const error_code& ec2) {
                                         self->on_tls(ec2);
                                       });
    } else {
      upgrade();
    }
  }

  void on_tls(const error_code& ec) {
    if (ended_) return;
    if (ec) return fail(Stage::connect, failure_text(ec));
    if constexpr (kTls) {
      if (auto refusal = detail::judge_peer(ws_.next_layer().native_handle(), url_.host, options_.pinned_cert_sha256)) {
        return fail(Stage::connect, *refusal);
      }
    }
    upgrade();
  }

  void upgrade() {
    // The brackets parse_url removed go back on, and a default port is left out: host "::1" with
    // port "8080" gives "[::1]:8080", while a wss host on 443 stands alone.
    std::string host_header = url_.host.find(':') != std::string::npos ? "[" + url_.host + "]" : url_.host;
    const bool default_port = (url_.tls && url_.port == "443") || (!url_.tls && url_.port == "80");
    if (!default_port) host_header += ":" + url_.port;
    ws_.async_handshake(response_, host_header, url_.target, [self = this->shared_from_this()](const error_code& ec) {
      self->on_upgrade(ec);
    });
  }

  void on_upgrade(const error_code& ec) {
    if (ended_) return;
    if (ec) {
      // Here the server did answer in HTTP, so its status says more than the error text: a
      // redirect shows as "HTTP 302". A deadline that has passed takes precedence.
      if (ec == websocket::error::upgrade_declined && timeout_text_.empty()) {
        return fail(Stage::connect, fmt::format("the server declined the upgrade (HTTP {})", response_.result_int()));
      }
      return fail(Stage::connect, failure_text(ec));
    }
    // An open connection has no deadline; the next one is armed when the close is sent.
    disarm();
    open_ = true;
    if (handlers_.on_open) handlers_.on_open();
    if (ended_) return;
    // The read has to stay pending even if no text is expected: Beast handles pings and the
    // closing message inside it. The pump then sends what was queued while connecting.
    read();
    pump();
  }

  void read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](const error_code& ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(const error_code& ec) {
    if (ended_) return;
    if (ec == websocket::error::closed) {
      // Tests close_sent_ and not closing_: if our close was still waiting behind a text when the
      // server's arrived, the server was first.
      return finish({Stage::closed, {}, !close_sent_});
    }
    if (ec) {
      if (closing_ && (ec == asio::error::operation_aborted || !timeout_text_.empty())) {
        // Our close was not answered in time: still our clean end.
        return finish({Stage::closed, {}, false});
      }
      return fail(Stage::read, failure_text(ec));
    }
    if (ws_.got_text() && handlers_.on_text) {
      std::string text = beast::buffers_to_string(buffer_.data());
      // Emptied before the next read, which appends to the buffer; otherwise the next message
      // would arrive with this one in front. Binary messages are consumed below for the same
      // reason.
      buffer_.consume(buffer_.size());
      handlers_.on_text(std::move(text));
    } else {
      buffer_.consume(buffer_.size());
    }
    if (!ended_) read();
  }

  // Starts the next write: a queued text, else the close once asked for.
  void pump() {
    // Beast allows one write at a time. Each event that may free or fill the queue calls pump, and
    // this check makes the extra calls harmless: with two texts and a close queued, each
    // completion starts the next.
    if (!open_ || writing_ || ended_) return;
    if (!outbox_.empty()) {
      writing_ = true;
      ws_.text(true);
      // The buffer only points at the front string, so that string stays in the deque until the
      // write completes. Adding to the back of a deque does not move it.
      ws_.async_write(asio::buffer(outbox_.front()), [self = this->shared_from_this()](const error_code& ec, std::size_t) {
        self->writing_ = false;
        if (self->ended_) return;
        self->outbox_.pop_front();
        if (ec) return self->fail(Stage::write, ec.message());
        self->pump();
      });
      return;
    }
    if (closing_ && !close_sent_) {
      // Set before the write starts, so that no later pump sends a second close and on_read knows
      // which side began.
      close_sent_ = true;
      writing_ = true;
      arm(options_.close_timeout, "the close was not answered");
      ws_.async_close(websocket::close_reason{}, [self = this->shared_from_this()](const error_code& ec) {
        self->writing_ = false;
        if (self->ended_) return;
        if (ec && ec != websocket::error::closed) {
          // The peer went away instead of answering: the end is still ours and clean.
          self->finish({Stage::closed, {}, false});
          self->shutdown();
        }
        // Otherwise the pending read completes with `closed`.
      });
    }
  }

  // Only a reference: the Loop must outlive any call to send_text or close.
  asio::io_context& io_;
  Url url_;
  Options options_;
  Handlers handlers_;
  tcp::resolver resolver_;
  asio::steady_timer deadline_;
  std::shared_ptr<asio::ssl::context> tls_;  // outlives the stream that uses it
  Stream ws_;
  beast::flat_buffer buffer_;
  websocket::response_type response_;
  std::deque<std::string> outbox_;
  // Empty until a deadline passes, so it also serves as the flag that one did.
  std::string timeout_text_;
  bool open_ = false;
  bool writing_ = false;
  // Asked for, while close_sent_ means handed to the stream; queued texts go out between the two.
  bool closing_ = false;
  bool close_sent_ = false;
  bool ended_ = false;
};

// A connection that never got an address: it ends from the loop.
class Refused : public Connection {
 public:
  // Nothing is connected, so texts are dropped; open has already posted the on_end that reports
  // the bad address.
  void send_text(std::string) override {}
  void close() override {}
};

}  // namespace

std::shared_ptr<Timer> Loop::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  // Made first and started after, since start needs a shared_ptr owner.
  auto timer = std::make_shared<AsioTimer>(impl_->io);
  timer->start(delay, std::move(fn));
  return timer;
}

std::optional<std::string> normalise_pin(std::string_view pin) {
  std::string out;
  for (char c : pin) {
    if (c == ':') continue;
    if (!is_hex(c)) return std::nullopt;
    out.push_back(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  // 32 bytes at two digits each. "AB:cd" becomes "abcd", which is too short and gives none.
  if (out.size() != 64) return std::nullopt;
  return out;
}

Result<Url> parse_url(std::string_view text) {
  Url url;
  std::string_view rest;
  if (text.starts_with("wss://")) {
    url.tls = true;
    rest = text.substr(6);
  } else if (text.starts_with("ws://")) {
    rest = text.substr(5);
  } else {
    return fail(fmt::format("URL scheme not supported: {}", text), Reason::invalid_input);
  }
  const std::size_t path_at = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_at);
  std::string_view target = path_at == std::string_view::npos ? std::string_view() : rest.substr(path_at);
  // Looks at the authority alone, so an "@" in the path or query is allowed.
  if (authority.find('@') != std::string_view::npos) return fail("a user name in the address is not taken", Reason::invalid_input);
  if (const auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  std::string_view port;
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("unclosed IPv6 address", Reason::invalid_input);
    // For "[::1]:8080" the host is "::1" and what follows the bracket is ":8080"; only a port may
    // stand there.
    url.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("invalid address", Reason::invalid_input);
      port = after.substr(1);
    }
  } else {
    const auto colon = authority.rfind(':');
    // Without a colon the count is npos, which takes the whole authority as the host.
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (url.host.empty()) return fail("empty host", Reason::invalid_input);
  for (char c : url.host) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == '/' || c == '\\' || c == '%') {
      return fail("invalid host", Reason::invalid_input);
    }
  }
  // Also reached by "host:", where the colon is there but no digits follow.
  if (port.empty()) {
    url.port = url.tls ? "443" : "80";
  } else {
    unsigned long value = 0;
    for (char c : port) {
      // Checking the value before it grows keeps it at 655359 at most, however many digits come,
      // so it cannot overflow.
      if (c < '0' || c > '9' || value > 65535) return fail("invalid port number", Reason::invalid_input);
      value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value == 0 || value > 65535 || port.size() > 5) return fail("invalid port number", Reason::invalid_input);
    // Written back from the number, so "0443" becomes "443" and upgrade's comparison with the
    // default port holds.
    url.port = std::to_string(value);
  }
  // A query without a path gets its slash: "?x=1" becomes "/?x=1", and an empty target "/".
  url.target = target.empty() || target.front() != '/' ? "/" + std::string(target) : std::string(target);
  for (char c : url.target) {
    // The target goes into the request line, where a space or line break would end it early;
    // post_once relies on this check too.
    if (static_cast<unsigned char>(c) < 0x21 || c == 0x7f) return fail("invalid character in the path", Reason::invalid_input);
  }
  return url;
}

std::shared_ptr<Connection> open(Loop& loop, const std::string& text, const Options& options, Handlers handlers) {
  asio::io_context& io = loop.impl().io;
  auto url = parse_url(text);
  Options opts = options;
  // A pin that is not 64 hex digits becomes none, which leaves the ordinary certificate check to
  // decide.
  if (opts.pinned_cert_sha256) opts.pinned_cert_sha256 = normalise_pin(*opts.pinned_cert_sha256);
  if (!url) {
    // Posted, so the caller holds the returned connection before on_end can run.
    asio::post(io, [handlers = std::move(handlers), message = url.error().message] {
      if (handlers.on_end) handlers.on_end({Stage::url, message, false});
    });
    return std::make_shared<Refused>();
  }
  if (url->tls) {
    using Stream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
    // Each connection has its own TLS context; the connection keeps it alive.
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    error_code ignored;
    // If no roots can be loaded the connection still starts, but then only a pinned certificate
    // gets past judge_peer.
    ctx->set_default_verify_paths(ignored);
    // Verification runs in full; its result is judged after the handshake so
    // that a pinned certificate can be told apart from an unknown one.
    ctx->set_verify_mode(asio::ssl::verify_none);
    auto conn = std::make_shared<Conn<Stream>>(io, std::move(*url), std::move(opts), std::move(handlers), std::move(ctx));
    conn->start();
    return conn;
  }
  using Stream = websocket::stream<beast::tcp_stream>;
  auto conn = std::make_shared<Conn<Stream>>(io, std::move(*url), std::move(opts), std::move(handlers), nullptr);
  conn->start();
  return conn;
}

}  // namespace zelk::ws
