#pragma once
// One authenticated connection to the session daemon on its Unix socket.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zelk_daemon_client/envelope.hpp"
#include "zelk_daemon_client/error.hpp"
#include "zelk_daemon_client/protocol.hpp"

namespace zelk_daemon_client {

template <class T>
using Res = std::expected<T, ProtocolError>;

struct DaemonPaths {
  std::filesystem::path state_dir;
  std::filesystem::path socket;
  std::filesystem::path key_file;
  // From the caller's HOME: $HOME/.zelk, daemon.sock and daemon.key in it.
  static Res<DaemonPaths> platform_default(const std::optional<std::string>& home);
};

struct Timeouts {
  std::chrono::milliseconds handshake{5000};
  // Every later exchange: a daemon that stops answering cannot hold the
  // connection, and the late reply it may send would answer the next request,
  // so the connection is closed for every holder.
  std::chrono::milliseconds exchange{30000};
};

class Client {
 public:
  ~Client();
  // Reads the key (at most 33 bytes of a regular file), connects, checks that
  // the socket's peer runs as this user before the key is sent, and
  // performs the handshake.
  static Res<std::shared_ptr<Client>> connect(const DaemonPaths& paths, const std::string& client_name,
                                              Timeouts timeouts = {});

  const HandshakeAck& ack() const { return ack_; }
  // One exchange: the request's frame out, the next frame in, whatever it holds.
  Res<Envelope> request(const RequestBody& body);

  Res<std::vector<SessionId>> list_sessions();
  Res<SessionId> open_session(const std::string& workspace, const std::optional<std::string>& agent);
  Res<void> close_session(const SessionId& id);
  Res<std::string> list_blocks_raw(const BlockFilter& filter);
  Res<std::string> claim_zone(const std::string& path);
  Res<std::string> send_message(const std::string& target, const std::string& body);
  Res<std::string> handover(const std::string& agent);

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  HandshakeAck ack_;
};

// The reply as the operation's result: a Response of the expected tag, the
// daemon's own error, or a Domain failure.
Res<ResponseBody> parse_response(const Envelope& reply, ResponseBody::Tag expected);

}  // namespace zelk_daemon_client
