/*
 * Turns envelopes into length-prefixed CBOR frames and reads them back from payloads. The message
 * body travels as an opaque byte string inside the envelope's own CBOR map, so the envelope can be
 * checked without understanding the body. Going out, new_request serialises the body, encode wraps
 * it and frame adds the length; coming in, decode_envelope expects the payload with its length
 * already removed.
 */
#include "zelk_daemon_client/envelope.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "zelk/cbor.hpp"

namespace zelk_daemon_client {

using zelk::Json;

namespace {
// A name's position is the numeric value of its MessageKind. kind_name indexes by it and
// decode_envelope casts the index back, so reordering this table or the enum alone would relabel
// messages.
constexpr std::array<std::string_view, 4> kKinds = {"Request", "Response", "Event", "Error"};
ProtocolError codec(std::string message) { return {ProtocolErrorKind::Codec, std::move(message)}; }
}  // namespace

std::string_view kind_name(MessageKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

Envelope Envelope::new_request(std::uint64_t msg_id, const RequestBody& body) {
  Envelope e;
  e.msg_id = msg_id;
  e.kind = MessageKind::Request;
  e.body = zelk::json::to_cbor(body.map);
  e.schema_version = 1;
  return e;
}

std::expected<std::string, ProtocolError> encode(const Envelope& e) {
  try {
    Json m = Json::object();
    m["msg_id"] = e.msg_id;
    // A request without a reply id still writes the key, as null, so the map has five entries in
    // every case.
    m["in_reply_to"] = e.in_reply_to ? Json(*e.in_reply_to) : Json(nullptr);
    m["kind"] = std::string(kind_name(e.kind));
    m["body"] = Json::binary(std::vector<std::uint8_t>(e.body.begin(), e.body.end()));
    m["schema_version"] = e.schema_version;
    return zelk::json::to_cbor(m);
  } catch (const std::exception& ex) {
    return std::unexpected(codec(ex.what()));
  }
}

std::expected<Envelope, ProtocolError> decode_envelope(std::string_view payload) {
  auto v = zelk::json::from_cbor(payload);
  if (!v) return std::unexpected(codec(v.error().message));
  if (!v->is_object()) return std::unexpected(codec("invalid type: expected a map"));
  Envelope e;
  // A null pointer means the key is absent; a key holding null is returned as found and then fails
  // the type check of its field.
  auto required = [&](const char* key) -> const Json* {
    auto it = v->find(key);
    return it == v->end() ? nullptr : &*it;
  };
  const Json* id = required("msg_id");
  if (!id) return std::unexpected(codec("missing field `msg_id`"));
  if (!id->is_number_unsigned()) return std::unexpected(codec("invalid type for `msg_id`, expected u64"));
  e.msg_id = id->get<std::uint64_t>();
  // Absent and null both leave in_reply_to empty.
  if (const Json* r = required("in_reply_to"); r && !r->is_null()) {
    if (!r->is_number_unsigned()) return std::unexpected(codec("invalid type for `in_reply_to`, expected u64"));
    e.in_reply_to = r->get<std::uint64_t>();
  }
  const Json* kind = required("kind");
  if (!kind) return std::unexpected(codec("missing field `kind`"));
  if (!kind->is_string()) return std::unexpected(codec("invalid type for `kind`, expected a text string"));
  bool known = false;
  // The comparison is case-sensitive, so "response" matches nothing and is refused below.
  for (std::size_t i = 0; i < kKinds.size(); ++i)
    if (kKinds[i] == kind->get<std::string>()) {
      e.kind = static_cast<MessageKind>(i);
      known = true;
    }
  if (!known) return std::unexpected(codec("unknown variant `" + kind->get<std::string>() + "`"));
  const Json* body = required("body");
  if (!body) return std::unexpected(codec("missing field `body`"));
  if (!body->is_binary()) return std::unexpected(codec("invalid type for `body`, expected a byte string"));
  e.body.assign(body->get_binary().begin(), body->get_binary().end());
  const Json* version = required("schema_version");
  if (!version) return std::unexpected(codec("missing field `schema_version`"));
  // The range must be checked before the narrowing cast: 70000 would otherwise wrap to 4464.
  if (!version->is_number_unsigned() || version->get<std::uint64_t>() > 0xFFFF)
    return std::unexpected(codec("invalid value for `schema_version`, expected u16"));
  e.schema_version = static_cast<std::uint16_t>(version->get<std::uint64_t>());
  return e;
}

std::expected<std::string, ProtocolError> frame(const Envelope& envelope) {
  auto payload = encode(envelope);
  if (!payload) return std::unexpected(payload.error());
  // The limit applies to the payload alone, so a full frame may be four bytes longer.
  if (payload->size() > kMaxFrame)
    return std::unexpected(ProtocolError{ProtocolErrorKind::FrameTooLarge,
                                         "frame " + std::to_string(payload->size()) + " exceeds max " +
                                             std::to_string(kMaxFrame)});
  const auto n = static_cast<std::uint32_t>(payload->size());
  // The length goes out most significant byte first: 77 becomes 00 00 00 4d.
  std::string out = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)};
  return out + *payload;
}

}  // namespace zelk_daemon_client
