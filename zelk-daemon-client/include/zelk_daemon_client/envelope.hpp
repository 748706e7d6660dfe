#pragma once
// The envelope every frame carries, and frames: a 4-byte big-endian length,
// then at most 4 MiB of CBOR.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zelk_daemon_client/error.hpp"
#include "zelk_daemon_client/protocol.hpp"

namespace zelk_daemon_client {

inline constexpr std::uint32_t kMaxFrame = 4'194'304;

enum class MessageKind : std::uint8_t { Request, Response, Event, Error };
std::string_view kind_name(MessageKind kind);

struct Envelope {
  std::uint64_t msg_id = 0;
  std::optional<std::uint64_t> in_reply_to;
  MessageKind kind = MessageKind::Request;
  std::string body;  // the body's own CBOR encoding
  std::uint16_t schema_version = 1;

  static Envelope new_request(std::uint64_t msg_id, const RequestBody& body);
};

std::expected<std::string, ProtocolError> encode(const Envelope& envelope);
std::expected<Envelope, ProtocolError> decode_envelope(std::string_view payload);
// The length prefix and payload of one frame; FrameTooLarge past the limit.
std::expected<std::string, ProtocolError> frame(const Envelope& envelope);

}  // namespace zelk_daemon_client
