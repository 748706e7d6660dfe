#pragma once
// A WebSocket server on 127.0.0.1 (a port the system picks) for tests of the
// live client. Each accepted connection plays a script of steps that the
// test gives per connection (by its index, from 0); what the client sent is
// recorded. All connections share one event loop on one thread. Given a
// certificate it speaks wss.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zelk_test/stub_http.hpp"

namespace zelk_test {

struct WsStep {
  enum class Kind {
    text,    // send `data` as a text message
    binary,  // send `data` as a binary message
    ping,    // send a ping carrying `data` (its pong is recorded by a later read or hold)
    read,    // wait for one message from the client and record it
    close,   // send a normal close and wait for the client's answer
    drop,    // close the TCP connection without a closing message
    hold,    // record messages until the client closes or goes away
  };
  Kind kind = Kind::hold;
  std::string data;

  static WsStep text(std::string s) { return {Kind::text, std::move(s)}; }
  static WsStep binary(std::string s) { return {Kind::binary, std::move(s)}; }
  static WsStep ping(std::string s) { return {Kind::ping, std::move(s)}; }
  static WsStep read() { return {Kind::read, {}}; }
  static WsStep close() { return {Kind::close, {}}; }
  static WsStep drop() { return {Kind::drop, {}}; }
  static WsStep hold() { return {Kind::hold, {}}; }
};

struct WsConnectionLog {
  std::string target;                  // the upgrade request's path and query
  std::vector<std::string> headers;    // "name: value" of the upgrade request, names lower-cased
  std::vector<std::string> received;   // text and binary messages, in order
  std::vector<std::string> pongs;      // payloads of the pongs received
  bool client_closed = false;          // the client sent a closing message
  bool close_had_code = false;         // ... and it carried a status code
  bool ended = false;                  // the script or the connection is over
};

class StubWsServer {
 public:
  using Script = std::function<std::vector<WsStep>(std::size_t index)>;
  explicit StubWsServer(Script script);
  StubWsServer(Script script, const TlsIdentity& tls);
  ~StubWsServer();
  StubWsServer(const StubWsServer&) = delete;
  StubWsServer& operator=(const StubWsServer&) = delete;

  // A server that accepts TCP connections and never answers their upgrade.
  static std::unique_ptr<StubWsServer> stalling();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" ("https://..." with TLS): the cloud origin form.
  std::string origin() const;
  std::size_t connections() const;
  std::vector<WsConnectionLog> logs() const;
  // Waits on the server's events (no polling) until `done(logs())` holds or
  // `limit` passes; tells which.
  bool wait_until(const std::function<bool(const std::vector<WsConnectionLog>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  struct Impl;

 private:
  StubWsServer(Script script, const TlsIdentity* tls, bool stall);
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  bool tls_ = false;
};

}  // namespace zelk_test
