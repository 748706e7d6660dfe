#include "zelk_test/stub_ws.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <stdexcept>

namespace zelk_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct StubWsServer::Impl {
  Script script;
  bool stall = false;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::unique_ptr<asio::ssl::context> tls;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<WsConnectionLog> logs;
  std::thread thread;

  template <class F>
  void update(std::size_t index, F&& f) {
    {
      std::lock_guard lock(mutex);
      f(logs[index]);
    }
    changed.notify_all();
  }

  std::size_t add_connection() {
    std::lock_guard lock(mutex);
    logs.emplace_back();
    changed.notify_all();
    return logs.size() - 1;
  }

  template <class Ws>
  asio::awaitable<void> play(Ws& ws, std::size_t index) {
    ws.control_callback([this, index](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) {
        update(index, [&](WsConnectionLog& log) { log.pongs.emplace_back(payload); });
      }
      if (kind == websocket::frame_type::close) {
        update(index, [&](WsConnectionLog& log) {
          log.client_closed = true;
          log.close_had_code = !payload.empty();
        });
      }
    });
    ws.read_message_max(std::size_t{8} << 20);
    beast::flat_buffer buffer;
    auto read_one = [&]() -> asio::awaitable<bool> {
      buffer.consume(buffer.size());
      auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (ec) co_return false;
      std::string got = beast::buffers_to_string(buffer.data());
      update(index, [&](WsConnectionLog& log) { log.received.push_back(std::move(got)); });
      co_return true;
    };
    for (const WsStep& step : script(index)) {
      bool ok = true;
      switch (step.kind) {
        case WsStep::Kind::text:
        case WsStep::Kind::binary: {
          ws.text(step.kind == WsStep::Kind::text);
          auto [ec, n] = co_await ws.async_write(asio::buffer(step.data), asio::as_tuple(asio::use_awaitable));
          (void)n;
          ok = !ec;
          break;
        }
        case WsStep::Kind::ping: {
          auto [ec] = co_await ws.async_ping(websocket::ping_data(step.data), asio::as_tuple(asio::use_awaitable));
          ok = !ec;
          break;
        }
        case WsStep::Kind::read:
          ok = co_await read_one();
          break;
        case WsStep::Kind::close: {
          auto [ec] = co_await ws.async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
          (void)ec;
          ok = false;
          break;
        }
        case WsStep::Kind::drop: {
          boost::system::error_code ignored;
          beast::get_lowest_layer(ws).socket().close(ignored);
          ok = false;
          break;
        }
        case WsStep::Kind::hold:
          while (co_await read_one()) {
          }
          ok = false;
          break;
      }
      if (!ok) break;
    }
    update(index, [](WsConnectionLog& log) { log.ended = true; });
  }

  template <class Ws>
  asio::awaitable<void> upgrade_and_play(Ws& ws, std::size_t index) {
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    auto [ec, n] = co_await http::async_read(ws.next_layer(), buffer, req, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) {
      update(index, [](WsConnectionLog& log) { log.ended = true; });
      co_return;
    }
    update(index, [&](WsConnectionLog& log) {
      log.target = std::string(req.target());
      for (const auto& field : req) {
        std::string name(field.name_string());
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        log.headers.push_back(name + ": " + std::string(field.value()));
      }
    });
    auto [ec2] = co_await ws.async_accept(req, asio::as_tuple(asio::use_awaitable));
    if (ec2) {
      update(index, [](WsConnectionLog& log) { log.ended = true; });
      co_return;
    }
    co_await play(ws, index);
  }

  asio::awaitable<void> session(tcp::socket socket) {
    const std::size_t index = add_connection();
    if (stall) {
      // Reads and drops whatever comes until the client gives up.
      char sink[1024];
      while (true) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
        (void)n;
        if (ec) break;
      }
      update(index, [](WsConnectionLog& log) { log.ended = true; });
      co_return;
    }
    if (tls) {
      websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(std::move(socket), *tls);
      auto [ec] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server,
                                                           asio::as_tuple(asio::use_awaitable));
      if (ec) {
        update(index, [](WsConnectionLog& log) { log.ended = true; });
        co_return;
      }
      co_await upgrade_and_play(ws, index);
    } else {
      websocket::stream<beast::tcp_stream> ws(std::move(socket));
      co_await upgrade_and_play(ws, index);
    }
  }

  asio::awaitable<void> accept_loop() {
    while (true) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }
};

StubWsServer::StubWsServer(Script script) : StubWsServer(std::move(script), nullptr, false) {}
StubWsServer::StubWsServer(Script script, const TlsIdentity& tls) : StubWsServer(std::move(script), &tls, false) {}

StubWsServer::StubWsServer(Script script, const TlsIdentity* tls, bool stall) : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  impl_->stall = stall;
  if (tls) {
    tls_ = true;
    impl_->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(tls->cert_path);
    impl_->tls->use_private_key_file(tls->key_path, asio::ssl::context::pem);
  }
  const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(at.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(at);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

StubWsServer::~StubWsServer() {
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::unique_ptr<StubWsServer> StubWsServer::stalling() {
  return std::unique_ptr<StubWsServer>(new StubWsServer([](std::size_t) { return std::vector<WsStep>{}; }, nullptr, true));
}

std::string StubWsServer::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::size_t StubWsServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->logs.size();
}

std::vector<WsConnectionLog> StubWsServer::logs() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->logs;
}

bool StubWsServer::wait_until(const std::function<bool(const std::vector<WsConnectionLog>&)>& done,
                              std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return done(impl_->logs); });
}

}  // namespace zelk_test
