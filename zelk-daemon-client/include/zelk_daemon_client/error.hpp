#pragma once
// The one error value of the session-daemon client.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelk_daemon_client {

enum class ProtocolErrorKind : std::uint8_t {
  Codec,
  FrameTooLarge,
  Io,
  Handshake,
  NotFound,
  Unauthorized,
  UnsupportedVersion,
  Unavailable,
  Domain,
};
std::string_view kind_name(ProtocolErrorKind kind);
std::optional<ProtocolErrorKind> kind_from_name(std::string_view name);

struct ProtocolError {
  ProtocolErrorKind kind;
  std::string message;
  // "{kind}: {message}"
  std::string text() const;
  // An operating-system error, by errno: its own text as the message.
  static ProtocolError from_io(int err);
};

}  // namespace zelk_daemon_client
