#pragma once
// The request and response bodies that travel inside envelopes, and the
// identifiers they carry. Request bodies are written as CBOR maps with
// `type` first and every field present (null for an absent optional value).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "zelk/error.hpp"
#include "zelk_daemon_client/error.hpp"

namespace zelk_daemon_client {

using Uuid = std::array<std::uint8_t, 16>;
using SessionId = Uuid;

struct BlockFilter {
  std::optional<SessionId> session_id;
  std::vector<std::string> kinds;
  std::vector<std::string> states;
  std::optional<std::uint32_t> limit;
  std::optional<std::string> actor;
  std::optional<std::string> anchor_kind;
  std::optional<std::string> anchor_value;
  std::optional<std::int64_t> since_ms;
  std::optional<std::int64_t> until_ms;
};

// A request body: its tag and its fields in order, ready to encode.
struct RequestBody {
  zelk::Json map;
  static RequestBody handshake(const std::string& secret, std::uint16_t protocol_version, const std::string& client);
  static RequestBody list_sessions();
  static RequestBody open_session(const std::string& workspace, const std::optional<std::string>& agent);
  static RequestBody close_session(const SessionId& id);
  static RequestBody list_blocks(const BlockFilter& filter);
  static RequestBody claim_zone(const std::string& path);
  static RequestBody send_message(const std::string& target, const std::string& body);
  static RequestBody handover(const std::string& agent);
};

struct HandshakeAck {
  std::uint16_t accepted_version = 0;
  std::string daemon_build;
  Uuid connection_id{};
};

// A decoded response: its tag and the fields of that variant that this
// client reads.
struct ResponseBody {
  enum class Tag {
    handshake_ack, session_list, session_opened, ack, block, block_list, block_updated, zone_claimed,
    message_sent, handover_xml, fleet_data, subscribe_ack,
  };
  Tag tag{};
  HandshakeAck handshake;            // handshake_ack
  std::vector<SessionId> sessions;   // session_list
  Uuid id{};                         // session_opened, block_updated
  std::string bytes;                 // block, block_list
  std::string text;                  // zone_claimed path, message_sent id, handover_xml xml, fleet_data, new_state
};

using Decoded = std::expected<ResponseBody, ProtocolError>;
// The first CBOR item of the bytes as a response body; kind Codec on failure.
Decoded decode_response(std::string_view body);
// The daemon's error body as the error it carries (or the Codec failure).
ProtocolError decode_wire_error(std::string_view body);

}  // namespace zelk_daemon_client
