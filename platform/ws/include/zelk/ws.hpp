#pragma once
// The WebSocket client. Connections live on a `Loop` (one event loop, run
// by one thread); their callbacks run on that thread. Every stage before the
// connection is open is bounded in time, a handshake answered with anything
// but the upgrade (a redirect too) fails, a `wss` server must show a
// certificate that verifies for the host or the one pinned, and a message
// larger than the cap ends the connection.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zelk/error.hpp"

namespace zelk::ws {

// A parsed ws:// or wss:// address.
struct Url {
  bool tls = false;
  std::string host;    // without brackets for an IPv6 literal
  std::string port;    // "80" / "443" when the address names none
  std::string target;  // path and query, "/" at least
};
// Only "ws://" and "wss://" (lower case); a host is required, user info is
// refused (credentials never go into an address), the port must be 1-65535.
Result<Url> parse_url(std::string_view url);

class Timer {
 public:
  virtual ~Timer() = default;
  virtual void cancel() = 0;
};

// One event loop. `run` returns when nothing is left to do (no connection,
// no timer); `post` and the timers may be used from any thread.
class Loop {
 public:
  Loop();
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  void run();
  void post(std::function<void()> fn);
  // Calls `fn` on the loop after `delay`, unless cancelled first.
  std::shared_ptr<Timer> after(std::chrono::milliseconds delay, std::function<void()> fn);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

struct Options {
  std::chrono::milliseconds connect_timeout{10000};    // name look-up and TCP connect
  std::chrono::milliseconds handshake_timeout{10000};  // TLS and the WebSocket upgrade
  std::chrono::milliseconds close_timeout{5000};       // waiting for the peer's reply to our close
  std::size_t max_message = std::size_t{1} << 20;      // larger messages end the connection
  // SHA-256 of one server certificate (64 hex digits, any case, colons
  // allowed) accepted although it does not verify: a team host's own
  // certificate. Any other certificate must verify and match the host.
  std::optional<std::string> pinned_cert_sha256;
};

// Where a connection ended.
enum class Stage {
  url,      // the address is not a WebSocket address
  connect,  // look-up, TCP, TLS or the upgrade failed or timed out
  write,    // a message could not be sent
  read,     // the connection failed while open (dropped, too large a message)
  closed,   // a clean close, by either side
};

struct End {
  Stage stage = Stage::closed;
  std::string message;  // what failed; empty on a clean close
  bool by_peer = false; // the server sent the closing message first
};

struct Handlers {
  std::function<void()> on_open;                 // the upgrade succeeded
  std::function<void(std::string)> on_text;      // one text message
  std::function<void(const End&)> on_end;        // exactly once, last
};

// One connection. Pings are answered with pongs carrying the same payload;
// binary messages and pongs are ignored.
class Connection {
 public:
  virtual ~Connection() = default;
  // Queues a text message; safe from any thread.
  virtual void send_text(std::string text) = 0;
  // Sends the closing message without a code and ends the connection once
  // the peer answers (or after `close_timeout`); safe from any thread.
  virtual void close() = 0;
};

// Starts connecting to `url`; the handlers run on `loop`'s thread. A bad
// address ends it (stage `url`) from the loop, never from this call.
std::shared_ptr<Connection> open(Loop& loop, const std::string& url, const Options& options, Handlers handlers);

// The SHA-256 hex digits a pin text names (colons dropped, lower-cased);
// none when it is not 64 hex digits.
std::optional<std::string> normalise_pin(std::string_view pin);

}  // namespace zelk::ws
