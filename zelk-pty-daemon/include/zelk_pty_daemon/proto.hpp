#pragma once
// The terminal-daemon protocol, shared by the daemon and its desktop client:
// frames of a 4-byte big-endian length and one compact JSON message, at most
// 16 MiB each, on a Unix stream socket under ~/.zelk/run.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zelk/error.hpp"

namespace zelk_pty_daemon::proto {

inline constexpr std::uint32_t kMaxFrame = 16u * 1024u * 1024u;
inline constexpr std::string_view kVersion = "0.19.55";

using Bytes = std::vector<std::uint8_t>;

enum class SessionKind { agent, plain };
std::string_view kind_name(SessionKind kind);

struct OpenReq {
  std::string agent_id;
  std::string repo_root;
  std::string bin;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  SessionKind session_kind = SessionKind::agent;
  std::optional<std::string> label;
  std::optional<std::string> cwd;
};

struct SessionInfo {
  std::string session_id;
  std::string agent_id;
  std::string repo_root;
  SessionKind kind = SessionKind::agent;
  std::optional<std::string> label;
  std::optional<std::string> cwd;
  bool operator==(const SessionInfo&) const = default;
};

namespace req {
struct Ping {};
struct Open {
  OpenReq open;
};
struct Write {
  std::string session_id;
  Bytes data;
};
struct Resize {
  std::string session_id;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};
struct Close {
  std::string session_id;
};
struct List {};
struct ListDetailed {};
struct ListByKind {
  SessionKind session_kind = SessionKind::agent;
};
struct PreRelaunch {};
struct Subscribe {
  std::string session_id;
};
}  // namespace req
using Request = std::variant<req::Ping, req::Open, req::Write, req::Resize, req::Close, req::List,
                             req::ListDetailed, req::ListByKind, req::PreRelaunch, req::Subscribe>;

namespace resp {
struct Pong {};
struct Opened {
  std::string session_id;
};
struct Ok {};
struct Sessions {
  std::vector<std::string> ids;
};
struct SessionsDetailed {
  std::vector<SessionInfo> sessions;
};
struct PreRelaunchAck {
  std::uint64_t count = 0;
};
struct Subscribed {
  std::string session_id;
};
struct Err {
  std::string message;
};
}  // namespace resp
using Response = std::variant<resp::Pong, resp::Opened, resp::Ok, resp::Sessions, resp::SessionsDetailed,
                              resp::PreRelaunchAck, resp::Subscribed, resp::Err>;

namespace event {
struct Bytes {
  std::string session_id;
  proto::Bytes data;
};
struct Exit {
  std::string session_id;
};
}  // namespace event
using Event = std::variant<event::Bytes, event::Exit>;

// Compact JSON bodies, `kind` first, then the fields in declaration order.
std::string encode(const Request& message);
std::string encode(const Response& message);
std::string encode(const Event& message);

// Bodies back into messages. `kind` may stand anywhere; unknown members are
// skipped; a missing required member, a defined member given twice, a wrong
// type, a value out of range or an unknown `kind` is an error.
zelk::Result<Request> decode_request(std::string_view body);
zelk::Result<Response> decode_response(std::string_view body);
zelk::Result<Event> decode_event(std::string_view body);

// The 4-byte header and the body, ready to be written in one go.
std::string frame(std::string_view body);
// The length a header announces.
std::uint32_t frame_length(const unsigned char header[4]);

// ~/.zelk/run and the daemon's files in it, from the home directory; nothing
// when there is no home.
std::optional<std::string> run_dir(const std::optional<std::string>& home);
std::optional<std::string> socket_path(const std::optional<std::string>& home);
std::optional<std::string> pid_path(const std::optional<std::string>& home);
std::optional<std::string> lock_path(const std::optional<std::string>& home);

// A connected, close-on-exec stream to the daemon's socket (the caller owns
// the descriptor); the error is "connect {path}: {reason}".
zelk::Result<int> connect(const std::string& socket);

// Blocking client calls on a connected socket: one frame out, one frame in.
// Reading refuses a frame over the cap ("frame too large") before its body;
// the end of the stream before a whole header is "end of stream", inside a
// body "early eof".
zelk::Result<void> send(int fd, const Request& message);
zelk::Result<std::string> recv_body(int fd);
zelk::Result<Response> recv_response(int fd);
zelk::Result<Event> recv_event(int fd);

}  // namespace zelk_pty_daemon::proto
