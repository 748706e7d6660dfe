#pragma once
// The terminal-session daemon: a registry of sessions (a pseudo-terminal, the
// program on it, its recent output and a broadcast of its output events),
// the request handlers, and the server that accepts connections on the
// daemon's socket and turns a subscribed connection into an event stream.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk_pty_daemon/proto.hpp"

namespace zelk_pty_daemon::server {

inline constexpr std::size_t kScrollbackHigh = 2 * 1024 * 1024;  // trimmed when longer
inline constexpr std::size_t kScrollbackKeep = 1024 * 1024;      // what a trim keeps and a replay sends
inline constexpr std::size_t kEventCapacity = 1024;              // events a subscriber may fall behind
inline constexpr std::size_t kReadChunk = 8192;

struct Options {
  std::optional<std::string> home;  // HOME; every path is under it
  std::vector<std::string> environ;  // the daemon's own environment, NAME=value, for the children
  // One diagnostic line (no newline); the program writes it to standard error.
  std::function<void(std::string_view)> log;
  // Connections served at once; a connection past it is closed unread.
  std::size_t max_connections = 4096;
  std::size_t workers = 4;
};

// Keeps the scrollback rule in one place: append, and when longer than
// kScrollbackHigh keep the last kScrollbackKeep bytes.
void append_scrollback(std::vector<char>& scrollback, const char* data, std::size_t size);

// Sets up ~/.zelk/run, takes the daemon's lock, binds the socket and serves
// until a fatal error, which it returns ("no HOME", "another daemon is
// serving {path}", the operating system's text). Never returns otherwise.
zelk::Result<void> serve_forever(const Options& options);

// The same on threads of its own, for tests that drive a daemon in process:
// set up synchronously, then served until the object is destroyed.
class Daemon {
 public:
  static zelk::Result<std::unique_ptr<Daemon>> start(Options options);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  const std::string& socket() const;

  struct Impl;

 private:
  explicit Daemon(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelk_pty_daemon::server
