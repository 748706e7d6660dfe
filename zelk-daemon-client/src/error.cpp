/*
 * Maps error kinds to and from their wire names and formats errors as "Kind: message".
 */
#include "zelk_daemon_client/error.hpp"

#include <array>
#include <cstring>

namespace zelk_daemon_client {

namespace {
// Entries must stand in the order of ProtocolErrorKind, since both lookups convert between
// position and enum value.
constexpr std::array<std::string_view, 9> kNames = {"Codec",        "FrameTooLarge", "Io",
                                                     "Handshake",    "NotFound",      "Unauthorized",
                                                     "UnsupportedVersion", "Unavailable", "Domain"};
}

std::string_view kind_name(ProtocolErrorKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

// Matching is exact; an unknown name gives nullopt, which decode_wire_error reports as a Codec
// error.
std::optional<ProtocolErrorKind> kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<ProtocolErrorKind>(i);
  return std::nullopt;
}

std::string ProtocolError::text() const { return std::string(kind_name(kind)) + ": " + message; }

ProtocolError ProtocolError::from_io(int err) {
  return {ProtocolErrorKind::Io, std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"};
}

}  // namespace zelk_daemon_client
