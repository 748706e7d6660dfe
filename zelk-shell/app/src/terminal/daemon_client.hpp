#pragma once
// The desktop side of the terminal daemon: whether terminals go through it,
// finding and starting it, and one call per request, each on a connection of
// its own. A connection is used only when the peer at the socket runs as our
// own user (the environment, provider keys included, travels with "open"),
// every request/answer exchange is bounded by a time-out, large writes go as
// several requests in order, and concurrent callers that find no daemon
// start one between them.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zelk/fs.hpp"
#include "zelk/repo.hpp"
#include "zelk_pty_daemon/proto.hpp"

namespace zelk_shell::terminal::daemon_client {

namespace proto = zelk_pty_daemon::proto;

enum class ErrorKind { io, protocol, server };
struct DaemonError {
  ErrorKind kind = ErrorKind::io;
  std::string detail;
  // "io: {}", "protocol: {}" or "server: {}".
  std::string display() const;
};
template <class T>
using DResult = std::expected<T, DaemonError>;

// What the client needs of the program: the caller's context (HOME, PATH, the
// environment passed on) and where the program's own executable lives.
struct Client {
  zelk::repo::Context context;
  std::optional<std::filesystem::path> exe_dir;  // the running program's directory
  std::chrono::milliseconds exchange_timeout = std::chrono::seconds(10);
  std::chrono::milliseconds start_poll = std::chrono::milliseconds(50);
  int start_attempts = 40;
  // Bytes per "write" request; a longer write is sent as several, in order.
  std::size_t write_piece = 1024 * 1024;

  static Client for_program(zelk::repo::Context context);
};

// ZELK_USE_PTY_DAEMON is exactly "1", "on", "yes" or "true".
bool enabled(const zelk::repo::Context& context);

std::optional<std::string> socket_path(const Client& client);
std::optional<std::string> pid_path(const Client& client);

// The environment sent with "open": the program's own without TERM and
// COLORTERM, then the caller's pairs.
std::vector<std::pair<std::string, std::string>> merge_env(const zelk::repo::Context& context,
                                                           const std::vector<std::pair<std::string, std::string>>& extra);

DResult<void> spawn_daemon_binary(const Client& client);
DResult<zelk::fs::UniqueFd> connect_or_spawn(const Client& client);

// One frame each way, within the exchange time-out from `deadline`'s start.
DResult<void> send(int fd, const proto::Request& request, std::chrono::steady_clock::time_point deadline);
DResult<proto::Response> recv_response(int fd, std::chrono::steady_clock::time_point deadline);
// An event of a subscription: no time-out (a quiet session sends nothing).
DResult<proto::Event> recv_event(int fd);

// "Pong", "Ok", "Opened { session_id: ... }": an answer as the errors show it.
std::string debug_form(const proto::Response& response);

DResult<std::string> open_session(const Client& client, proto::OpenReq request);
DResult<void> write_session(const Client& client, const std::string& id, const std::vector<std::uint8_t>& data);
DResult<void> resize_session(const Client& client, const std::string& id, std::uint16_t cols, std::uint16_t rows);
DResult<void> close_session(const Client& client, const std::string& id);
DResult<std::vector<proto::SessionInfo>> list_by_kind(const Client& client, proto::SessionKind kind);
DResult<std::uint64_t> pre_relaunch(const Client& client);
DResult<proto::Response> ping(const Client& client);
// The open connection, after the "subscribed" answer.
DResult<zelk::fs::UniqueFd> subscribe(const Client& client, const std::string& id);

}  // namespace zelk_shell::terminal::daemon_client
