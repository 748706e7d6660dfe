// The connection machinery: Beast's parser and serializer over Asio, one
// strand per connection, handlers on a bounded pool.

#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "zelk/httpd.hpp"

namespace zelk::httpd {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Declared so that what connections refer to (options, router, the count,
// the TLS context) outlives the io_context, whose destruction drops the
// connections still queued in it.
struct Server::Impl {
  // Options and router are read by connections and workers without a lock, so neither may change
  // once serving has started.
  Options options;
  Router router;
  // Raised in accept() and lowered by the connection's destructor, which runs on whichever thread
  // drops the last reference; connections() reads it from the caller's thread. Hence the atomic.
  std::atomic<std::size_t> open{0};
  std::optional<asio::ssl::context> ssl;
  // Guards started and stopped, and is the mutex that wait() sleeps on.
  std::mutex mutex;
  std::condition_variable stopped_cv;
  bool started = false;
  bool stopped = false;
  std::uint16_t port = 0;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  // Created in bind(), once the number of workers is known; its thread count is the cap on
  // handlers running at one time.
  std::unique_ptr<asio::thread_pool> pool;
  std::vector<std::thread> threads;

  void accept();
};

namespace {

// Which wire the connection speaks; the TLS one shakes hands first.
tcp::socket& raw_socket(beast::tcp_stream& s) { return s.socket(); }
// Cancel, shutdown and deadlines act on the TCP layer, so the TLS overloads reach down through the
// encryption layer to it.
tcp::socket& raw_socket(beast::ssl_stream<beast::tcp_stream>& s) { return beast::get_lowest_layer(s).socket(); }
beast::tcp_stream& tcp_layer(beast::tcp_stream& s) { return s; }
beast::tcp_stream& tcp_layer(beast::ssl_stream<beast::tcp_stream>& s) { return beast::get_lowest_layer(s); }

Response plain(unsigned status, std::string_view text) { return Response::text(status, std::string(text) + "\n"); }

// Keeps itself alive: each pending callback holds a shared_ptr in self, and once the last one ends
// without starting another operation the object is destroyed. The callbacks run on the strand the
// socket was accepted with, so the members need no lock; only the router's dispatch runs on a
// worker thread.
template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
 public:
  template <class... A>
  Connection(Server::Impl& server, tcp::socket socket, A&&... extra)
      : server_(server), stream_(std::move(socket), std::forward<A>(extra)...), idle_(stream_.get_executor()) {
    boost::system::error_code ec;
    auto ep = raw_socket(stream_).remote_endpoint(ec);
    // A peer that has already gone leaves remote_ empty, and the first read then deals with the
    // broken socket.
    if (!ec) remote_ = ep.address().to_string() + ":" + std::to_string(ep.port());
  }
  ~Connection() { server_.open.fetch_sub(1); }

  // Separate from the constructor because shared_from_this() works only once a shared_ptr owns the
  // object.
  void start() {
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      read_request();
    } else {
      // The handshake gets a deadline of its own; read_request() sets a fresh one afterwards.
      tcp_layer(stream_).expires_after(server_.options.limits.request_deadline);
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (ec) return self->close();
                                self->read_request();
                              });
    }
  }

 private:
  // Between requests: wait for the next byte under the idle limit, then give
  // the whole request the request deadline.
  void await_next() {
    // A client may send its next request without waiting for the answer. Those bytes are already
    // in buffer_, and the socket might not become readable again, so waiting on it could stall the
    // request.
    if (buffer_.size() > 0) return read_request();
    idle_.expires_after(server_.options.limits.idle_timeout);
    idle_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (!ec) {
        boost::system::error_code ignored;
        // Ends the wait below with an error, and that wait's callback does the closing. The flag
        // also covers a wait that had already succeeded with its callback still queued behind this
        // one; both run on the same strand, so the flag is set by then.
        raw_socket(self->stream_).cancel(ignored);
        self->idle_expired_ = true;
      }
    });
    raw_socket(stream_).async_wait(tcp::socket::wait_read, [self = this->shared_from_this()](beast::error_code ec) {
      // Makes the timer's callback finish with an error, which it ignores, and so give up its hold
      // on the connection.
      self->idle_.cancel();
      if (ec || self->idle_expired_) return self->close();
      self->read_request();
    });
  }

  void read_request() {
    // A Beast parser reads one message, so each request gets a new one. buffer_ is kept, since it
    // may hold the start of this request.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.options.limits.max_header_bytes));
    parser_->body_limit(server_.options.limits.max_body_bytes);
    // Set once for header and body together. read_body() does not renew it, so a client cannot
    // gain time by sending slowly.
    tcp_layer(stream_).expires_after(server_.options.limits.request_deadline);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                              self->on_header(ec);
                            });
  }

  void on_header(beast::error_code ec) {
    if (ec) return on_read_error(ec);
    auto& head = parser_->get();
    // Refuses on the announced length alone, before inviting the body with 100 Continue: with the
    // default limit of 2097152 bytes, a Content-Length of 3000000 gets 413 here. A chunked body
    // announces no length and is caught by the parser's limit while it is read.
    if (auto length = parser_->content_length(); length && *length > server_.options.limits.max_body_bytes) {
      return refuse(plain(413, server_.options.limits.body_too_large));
    }
    if (beast::iequals(head[http::field::expect], "100-continue")) {
      // The write is asynchronous, so cont is captured by its own callback to outlive it. The body
      // is read only after the interim answer is out.
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, head.version());
      http::async_write(stream_, *cont, [self = this->shared_from_this(), cont](beast::error_code wec, std::size_t) {
        if (wec) return self->close();
        self->read_body();
      });
      return;
    }
    read_body();
  }

  void read_body() {
    http::async_read(stream_, buffer_, *parser_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->on_read_error(ec);
      self->handle();
    });
  }

  void on_read_error(beast::error_code ec) {
    // A peer that left or ran out of time gets no answer, only the close.
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
        ec == asio::error::eof || ec == asio::error::connection_reset)
      return close();
    // These two must come before the category test below: they belong to the same category as the
    // other parse errors and would otherwise be answered with 400.
    if (ec == http::error::body_limit) return refuse(plain(413, server_.options.limits.body_too_large));
    if (ec == http::error::header_limit) return refuse(plain(431, "request header fields too large"));
    if (ec.category() == http::make_error_code(http::error::bad_target).category())  // any other parse failure
      return refuse(plain(400, "bad request"));
    close();
  }

  void handle() {
    auto message = parser_->release();
    auto request = std::make_shared<Request>();
    request->method = std::string(message.method_string());
    request->target = std::string(message.target());
    // "/a?b=1" gives the path "/a" and the query "b=1". Without a '?' the whole target is the path
    // and query stays empty.
    auto q = request->target.find('?');
    request->path = request->target.substr(0, q);
    if (q != std::string::npos) request->query = request->target.substr(q + 1);
    for (const auto& field : message)
      request->headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    request->body = std::move(message.body());
    request->remote = remote_;
    // Saved here because the message is gone when the answer is written. No new request is read
    // until then, so the values still belong to this one.
    keep_alive_ = message.keep_alive();
    version_ = message.version();
    head_ = message.method() == http::verb::head;
    // The handler may take as long as it needs; write() sets the next deadline.
    tcp_layer(stream_).expires_never();
    // From here the worker owns the work and nothing is pending on the socket. The request is held
    // by shared_ptr since dispatch() needs a mutable one and the lambda's captures are const.
    asio::post(*server_.pool, [self = this->shared_from_this(), request] {
      Response response;
      // An exception leaving a pool task would end the process, so whatever a handler throws
      // becomes a 500 whose text gives nothing of the cause away.
      try {
        response = self->server_.router.dispatch(*request);
      } catch (const std::exception& e) {
        response = plain(500, "internal error");
      } catch (...) {
        response = plain(500, "internal error");
      }
      // Back to the connection's strand, since the stream must not be touched from a worker
      // thread.
      asio::post(self->stream_.get_executor(), [self, response = std::move(response)]() mutable {
        self->write(std::move(response), self->keep_alive_);
      });
    });
  }

  void refuse(Response response) {
    // The failure may come before the version was parsed; 11 is Beast's number for HTTP/1.1.
    version_ = parser_ ? parser_->get().version() : 11;
    if (version_ == 0) version_ = 11;
    // May still be set from an earlier HEAD request on this connection, which would strip the text
    // of the refusal.
    head_ = false;
    // Unread bytes of the refused request could be taken for the next one, so the connection is
    // not reused.
    write(std::move(response), false);
  }

  void write(Response response, bool keep_alive) {
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(response.status),
                                                                   version_ ? version_ : 11);
    bool has_type = false;
    for (auto& [name, value] : response.headers) {
      if (beast::iequals(name, "content-type")) has_type = true;
      // insert() adds a field next to one of the same name, so a handler can send several, such as
      // two Set-Cookie headers; set() would keep only the last.
      res->insert(name, value);
    }
    if (!has_type && !response.body.empty()) res->set(http::field::content_type, "text/plain; charset=utf-8");
    // Taken before the body is moved away. An answer to HEAD states the length GET would have, so
    // a 120-byte body gives Content-Length 120 and no bytes after the header.
    std::size_t length = response.body.size();
    if (!head_) res->body() = std::move(response.body);
    res->content_length(length);
    res->keep_alive(keep_alive);
    tcp_layer(stream_).expires_after(server_.options.limits.write_deadline);
    // res is captured because the serializer reads from it until the write completes.
    http::async_write(stream_, *res, [self = this->shared_from_this(), res, keep_alive](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      if (!keep_alive) return self->linger();
      self->tcp_layer(self->stream_).expires_never();
      self->await_next();
    });
  }

  // After refusing a request whose body is still arriving, close the sending
  // side and drain a little, so the peer reads the answer instead of a reset.
  void linger() {
    boost::system::error_code ignored;
    raw_socket(stream_).shutdown(tcp::socket::shutdown_send, ignored);
    tcp_layer(stream_).expires_after(std::chrono::seconds(5));
    drain_ = std::make_shared<std::array<char, 16384>>();
    drain_more();
  }
  void drain_more() {
    raw_socket(stream_).async_read_some(asio::buffer(*drain_),
                                        [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                                          self->drained_ += n;
                                          // The peer closing its side arrives as an error and ends
                                          // the loop normally. The cap of 64 * 1024 * 1024 =
                                          // 67108864 bytes stops a peer that keeps sending.
                                          if (ec || self->drained_ > 64u * 1024 * 1024) return self->close();
                                          self->drain_more();
                                        });
  }

  // May be called more than once: errors are ignored, and closing a closed socket does no harm.
  // Cancelling the timer releases the reference its callback holds.
  void close() {
    boost::system::error_code ignored;
    raw_socket(stream_).shutdown(tcp::socket::shutdown_both, ignored);
    raw_socket(stream_).close(ignored);
    idle_.cancel();
  }

  // Inside the class this name hides the free functions above, so the call is qualified; without
  // that it would find this member again.
  beast::tcp_stream& tcp_layer(Stream& s) { return httpd::tcp_layer(s); }

  Server::Impl& server_;
  Stream stream_;
  // Declared after stream_, whose executor it is built from, so the timer's callback runs on the
  // same strand as the socket's.
  asio::steady_timer idle_;
  bool idle_expired_ = false;
  beast::flat_buffer buffer_{8192};
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string remote_;
  bool keep_alive_ = false;
  bool head_ = false;
  unsigned version_ = 11;
  std::shared_ptr<std::array<char, 16384>> drain_;
  std::size_t drained_ = 0;
};

}  // namespace

void Server::Impl::accept() {
  // The new socket is bound to a strand of its own, which keeps one connection's callbacks from
  // overlapping while different connections run in parallel on the I/O threads.
  acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      return accept();
    }
    // Only one accept is pending at a time, so no other thread can raise the count between this
    // test and the increment. Over the limit the peer sees its connection closed without an HTTP
    // answer.
    if (open.load() >= options.limits.max_connections) {
      boost::system::error_code ignored;
      socket.close(ignored);
      return accept();
    }
    // Must come before the Connection is made, whose destructor subtracts one.
    open.fetch_add(1);
    if (ssl) {
      std::make_shared<Connection<beast::ssl_stream<beast::tcp_stream>>>(*this, std::move(socket), *ssl)->start();
    } else {
      std::make_shared<Connection<beast::tcp_stream>>(*this, std::move(socket))->start();
    }
    accept();
  });
}

namespace {

// Picks the application protocol during the TLS handshake. Lists are in wire form, a length byte
// before each name, hence the 8 before "http/1.1". If the client offers no match, NOACK lets the
// handshake go on without a chosen protocol.
int select_http11(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned inlen,
                  void*) {
  // Only HTTP/1.1 is spoken; offering anything else would break clients that
  // take it.
  static const unsigned char ours[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, outlen, ours, sizeof ours, in, inlen) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_NOACK;
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

Result<std::unique_ptr<Server>> Server::bind(const Options& options, Router router) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->router = std::move(router);
  // Without an I/O thread nothing would be served, and without a worker no handler would run.
  if (options.workers == 0 || options.io_threads == 0) return fail("httpd: at least one I/O thread and one worker");
  boost::system::error_code ec;
  if (options.tls) {
    // The context calls below report bad PEM text or a failed setup by throwing; this turns it
    // into the error result callers expect.
    try {
      impl->ssl.emplace(asio::ssl::context::tls_server);
      auto& ctx = *impl->ssl;
      ctx.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                      asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
      ctx.use_certificate_chain(asio::buffer(options.tls->certificate_pem));
      ctx.use_private_key(asio::buffer(options.tls->private_key_pem), asio::ssl::context::pem);
      SSL_CTX_set_alpn_select_cb(ctx.native_handle(), select_http11, nullptr);
    } catch (const std::exception& e) {
      return fail(std::string("tls: ") + e.what());
    }
  }
  auto address = asio::ip::make_address(options.host, ec);
  if (ec) return fail("invalid listen address '" + options.host + "': " + ec.message(), Reason::invalid_input);
  tcp::endpoint endpoint(address, options.port);
  impl->acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if the ones before it succeeded, so ec keeps the first failure for the
  // message below.
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    // Brackets keep the colons of an IPv6 address apart from the port, as in "[::1]:8080".
    std::string where = address.is_v6() ? "[" + options.host + "]" : options.host;
    return fail("bind " + where + ":" + std::to_string(options.port) + ": " + ec.message());
  }
  // Read back from the socket because options.port may be 0, in which case the system has just
  // chosen one.
  impl->port = impl->acceptor.local_endpoint().port();
  impl->pool = std::make_unique<asio::thread_pool>(options.workers);
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::port() const { return impl_->port; }

std::string Server::address() const {
  boost::system::error_code ec;
  // Fails once the acceptor is closed; the configured host and the stored port then serve instead.
  auto ep = impl_->acceptor.local_endpoint(ec);
  if (ec) return impl_->options.host + ":" + std::to_string(impl_->port);
  auto a = ep.address();
  return (a.is_v6() ? "[" + a.to_string() + "]" : a.to_string()) + ":" + std::to_string(ep.port());
}

std::size_t Server::connections() const { return impl_->open.load(); }

void Server::start() {
  std::lock_guard lock(impl_->mutex);
  // A second start() does nothing, and a stopped server cannot be started again.
  if (impl_->started || impl_->stopped) return;
  impl_->started = true;
  // Must come before the threads: run() returns at once when the context has no work, and the
  // pending accept is what keeps it busy.
  impl_->accept();
  for (std::size_t i = 0; i < impl_->options.io_threads; ++i) impl_->threads.emplace_back([this] { impl_->ioc.run(); });
}

// Only the first call does the work, so the destructor may follow an explicit stop(). It must not
// be called from a handler, because joining the pool waits for running handlers, the caller
// included.
void Server::stop() {
  {
    // Released before the joins, which can last as long as the slowest handler.
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  asio::post(impl_->ioc, [this] {
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
  });
  impl_->ioc.stop();
  // I/O threads go first, so that no connection can post more work while the pool is being joined.
  // Handlers already queued or running still finish, but their answers are posted to a stopped
  // context and are not sent.
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
  impl_->pool->join();
  impl_->stopped_cv.notify_all();
}

void Server::wait() {
  std::unique_lock lock(impl_->mutex);
  // The condition makes a wait() that begins after stop() return at once instead of missing the
  // notification.
  impl_->stopped_cv.wait(lock, [this] { return impl_->stopped; });
}

}  // namespace zelk::httpd
