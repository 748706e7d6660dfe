// One POST on a loop of its own: look-up, connect, (TLS, judged as the
// WebSocket client judges it), the request, the answer; one deadline over all
// of it, which closes the socket when it passes.

#include "zelk/post_once.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>

#include <memory>
#include <optional>
#include <string>

#include "peer.hpp"
#include "zelk/ws.hpp"

namespace zelk::ws {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// The answer's head is read, never its body; a server that sends more before the blank line is
// not one to listen to.
constexpr std::size_t kHeadLimit = 64 * 1024;

// The status of an answer's head ("HTTP/1.1 204 No Content\r\n..."); none for anything else.
std::optional<int> status_of(std::string_view head) {
  if (!head.starts_with("HTTP/1.") || head.size() < 12 || head[8] != ' ') return std::nullopt;
  int status = 0;
  for (std::size_t i = 9; i < 12; ++i) {
    if (head[i] < '0' || head[i] > '9') return std::nullopt;
    status = status * 10 + (head[i] - '0');
  }
  return status;
}

class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(asio::io_context& io, Url url, std::string request)
      : url_(std::move(url)), request_(std::move(request)), resolver_(io), deadline_(io), tcp_(io) {}

  void start(std::chrono::milliseconds timeout) {
    deadline_.expires_after(timeout);
    deadline_.async_wait([self = shared_from_this()](const error_code& ec) {
      if (ec) return;
      self->timed_out_ = true;
      self->resolver_.cancel();
      self->close();
    });
    resolver_.async_resolve(url_.host, url_.port,
                            [self = shared_from_this()](const error_code& ec, tcp::resolver::results_type found) {
                              // A look-up the deadline cut off may still come back with addresses.
                              if (ec || self->timed_out_) return self->end(ec);
                              self->tcp_.async_connect(
                                  found, [self](const error_code& ec2, const tcp::endpoint&) { self->connected(ec2); });
                            });
  }

  std::optional<Result<int>> result;

 private:
  void connected(const error_code& ec) {
    if (ec) return end(ec);
    if (!url_.tls) return send(tcp_);
    // OpenSSL is set up (its configuration and the system's roots read) only once a server
    // answered: a machine off the network never pays for it.
    tls_context_.emplace(asio::ssl::context::tls_client);
    error_code ignored;
    tls_context_->set_default_verify_paths(ignored);
    // Verification runs in full during the handshake; its result is judged after it.
    tls_context_->set_verify_mode(asio::ssl::verify_none);
    tls_.emplace(std::move(tcp_), *tls_context_);
    detail::name_server(tls_->native_handle(), url_.host);
    tls_->async_handshake(asio::ssl::stream_base::client, [self = shared_from_this()](const error_code& ec2) {
      if (ec2) return self->end(ec2);
      if (auto refusal = detail::judge_peer(self->tls_->native_handle(), self->url_.host, std::nullopt))
        return self->finish(fail(*refusal));
      self->send(*self->tls_);
    });
  }

  template <class Stream>
  void send(Stream& stream) {
    asio::async_write(stream, asio::buffer(request_), [self = shared_from_this(), &stream](const error_code& ec, std::size_t) {
      if (ec) return self->end(ec);
      asio::async_read_until(stream, asio::dynamic_buffer(self->head_, kHeadLimit), "\r\n\r\n",
                             [self](const error_code& ec2, std::size_t) {
                               if (ec2) return self->end(ec2);
                               if (auto status = status_of(self->head_)) return self->finish(*status);
                               self->finish(fail("the answer is not HTTP"));
                             });
    });
  }

  void end(const error_code& ec) { finish(fail(timed_out_ ? std::string("timeout") : ec.message())); }

  void finish(Result<int> r) {
    if (result) return;
    result = std::move(r);
    deadline_.cancel();
    close();
  }

  void close() {
    error_code ignored;
    auto& socket = tls_ ? beast::get_lowest_layer(*tls_).socket() : tcp_.socket();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  Url url_;
  std::string request_;
  tcp::resolver resolver_;
  asio::steady_timer deadline_;
  beast::tcp_stream tcp_;  // moved into tls_ for https
  std::optional<asio::ssl::context> tls_context_;
  std::optional<beast::ssl_stream<beast::tcp_stream>> tls_;
  std::string head_;
  bool timed_out_ = false;
};

}  // namespace

Result<int> post_once(std::string_view text, std::string_view content_type, std::string_view body,
                      std::chrono::milliseconds timeout) {
  // An http address is a ws one with the other scheme: the same authority and target rules.
  std::string as_ws;
  if (text.starts_with("https://")) {
    as_ws = "wss://" + std::string(text.substr(8));
  } else if (text.starts_with("http://")) {
    as_ws = "ws://" + std::string(text.substr(7));
  } else {
    return fail("only http and https addresses are taken", Reason::invalid_input);
  }
  auto url = parse_url(as_ws);
  if (!url) return std::unexpected(url.error());
  for (const char c : content_type)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return fail("invalid content type", Reason::invalid_input);

  // The request as it goes out: the target checked by parse_url (no space, no control
  // character), the content type checked above.
  std::string host = url->host.find(':') != std::string::npos ? "[" + url->host + "]" : url->host;
  if (url->port != (url->tls ? "443" : "80")) host += ":" + url->port;
  std::string request = "POST " + url->target + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: " +
                        std::string(content_type) + "\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n";
  request += body;

  asio::io_context io{1};
  auto exchange = std::make_shared<Exchange>(io, std::move(*url), std::move(request));
  exchange->start(timeout);
  io.run();
  if (!exchange->result) return fail("timeout");
  return std::move(*exchange->result);
}

}  // namespace zelk::ws
