/*
 * Builds the CBOR-ready maps of requests and decodes the bodies of responses and daemon errors.
 * Each map carries its variant name under "type"; decode_response looks that name up first and
 * then reads just the fields of that variant. Both decoders read through a Reader, which holds the
 * first error while reading goes on, so they must check it before using what was read.
 */
#include "zelk_daemon_client/protocol.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "zelk/cbor.hpp"
#include "zelk/uuid.hpp"

namespace zelk_daemon_client {

using zelk::Json;

namespace {

Json bytes(std::string_view b) { return Json::binary(std::vector<std::uint8_t>(b.begin(), b.end())); }
Json bytes(const Uuid& id) { return Json::binary(std::vector<std::uint8_t>(id.begin(), id.end())); }
Json text_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Keys are written in insertion order, so "type" comes first in each request built on this map.
Json tagged(std::string_view tag) {
  Json m = Json::object();
  m["type"] = std::string(tag);
  return m;
}

ProtocolError codec(std::string message) { return {ProtocolErrorKind::Codec, std::move(message)}; }

// A record's field as the reading rules say: required, of its type.
struct Reader {
  // Borrowed, so the decoded value must outlive the Reader.
  const Json& map;
  // The first failure is kept and later ones are dropped. After a failure the readers return empty
  // or zero values, which mean nothing while this is set.
  std::optional<ProtocolError> error;

  const Json* field(const char* key) {
    auto it = map.find(key);
    // Null counts as missing here, so a required field sent as null gets the same error as an
    // absent one.
    if (it == map.end() || it->is_null()) {
      if (!error) error = codec(std::string("missing field `") + key + "`");
      return nullptr;
    }
    return &*it;
  }
  std::string text(const char* key) {
    const Json* v = field(key);
    if (!v) return {};
    if (!v->is_string()) {
      if (!error) error = codec(std::string("invalid type for `") + key + "`, expected a text string");
      return {};
    }
    return v->get<std::string>();
  }
  std::string byte_string(const char* key) {
    const Json* v = field(key);
    if (!v) return {};
    if (!v->is_binary()) {
      if (!error) error = codec(std::string("invalid type for `") + key + "`, expected a byte string");
      return {};
    }
    const auto& b = v->get_binary();
    return std::string(b.begin(), b.end());
  }
  // Takes a UUID as 16 raw bytes or as text that parses. A byte string of another length, such as
  // 15, falls through both forms to the error. The key only names the field in the message, which
  // lets list elements share this method.
  Uuid uuid_of(const Json& v, const char* key) {
    if (v.is_binary() && v.get_binary().size() == 16) {
      Uuid id{};
      std::copy(v.get_binary().begin(), v.get_binary().end(), id.begin());
      return id;
    }
    if (v.is_string())
      if (auto id = zelk::uuid::parse(v.get<std::string>())) return *id;
    if (!error) error = codec(std::string("invalid UUID in `") + key + "`");
    return {};
  }
  Uuid uuid(const char* key) {
    const Json* v = field(key);
    return v ? uuid_of(*v, key) : Uuid{};
  }
  // Negative and fractional numbers fail the unsigned test, and the limit itself is accepted.
  // Callers may narrow the result to a type whose maximum they passed.
  std::uint64_t unsigned_at_most(const char* key, std::uint64_t max) {
    const Json* v = field(key);
    if (!v) return 0;
    if (!v->is_number_unsigned() || v->get<std::uint64_t>() > max) {
      if (!error) error = codec(std::string("invalid value for `") + key + "`, expected an unsigned integer in range");
      return 0;
    }
    return v->get<std::uint64_t>();
  }
};

}  // namespace

RequestBody RequestBody::handshake(const std::string& secret, std::uint16_t protocol_version, const std::string& client) {
  Json m = tagged("handshake");
  // Sent as a byte string because CBOR text must be UTF-8, which raw key bytes need not be.
  m["secret"] = bytes(secret);
  m["protocol_version"] = protocol_version;
  m["client"] = client;
  return {std::move(m)};
}
RequestBody RequestBody::list_sessions() { return {tagged("list_sessions")}; }
RequestBody RequestBody::open_session(const std::string& workspace, const std::optional<std::string>& agent) {
  Json m = tagged("open_session");
  m["workspace"] = workspace;
  m["agent"] = text_or_null(agent);
  return {std::move(m)};
}
RequestBody RequestBody::close_session(const SessionId& id) {
  Json m = tagged("close_session");
  m["id"] = bytes(id);
  return {std::move(m)};
}
// All nine filter keys are written even for an empty filter: unset options become null, and empty
// kinds and states become empty lists.
RequestBody RequestBody::list_blocks(const BlockFilter& f) {
  Json filter = Json::object();
  filter["session_id"] = f.session_id ? bytes(*f.session_id) : Json(nullptr);
  filter["kinds"] = f.kinds;
  filter["states"] = f.states;
  filter["limit"] = f.limit ? Json(*f.limit) : Json(nullptr);
  filter["actor"] = text_or_null(f.actor);
  filter["anchor_kind"] = text_or_null(f.anchor_kind);
  filter["anchor_value"] = text_or_null(f.anchor_value);
  filter["since_ms"] = f.since_ms ? Json(*f.since_ms) : Json(nullptr);
  filter["until_ms"] = f.until_ms ? Json(*f.until_ms) : Json(nullptr);
  Json m = tagged("list_blocks");
  m["filter"] = std::move(filter);
  return {std::move(m)};
}
RequestBody RequestBody::claim_zone(const std::string& path) {
  Json m = tagged("claim_zone");
  m["path"] = path;
  return {std::move(m)};
}
RequestBody RequestBody::send_message(const std::string& target, const std::string& body) {
  Json m = tagged("send_message");
  m["target"] = target;
  m["body"] = body;
  return {std::move(m)};
}
RequestBody RequestBody::handover(const std::string& agent) {
  Json m = tagged("handover");
  m["agent"] = agent;
  return {std::move(m)};
}

// Keys a variant does not read are ignored, and the position of "type" in the map does not matter.
// Members of the result that the variant does not fill keep their defaults, so callers must look
// at the tag first.
Decoded decode_response(std::string_view body) {
  auto v = zelk::json::from_cbor(body);
  if (!v) return std::unexpected(codec(v.error().message));
  if (!v->is_object()) return std::unexpected(codec("invalid type: expected a map"));
  auto t = v->find("type");
  // A "type" that is not text gets the same message as an absent one.
  if (t == v->end() || !t->is_string()) return std::unexpected(codec("missing field `type`"));
  static const std::array<std::pair<std::string_view, ResponseBody::Tag>, 12> kTags = {{
      {"handshake_ack", ResponseBody::Tag::handshake_ack}, {"session_list", ResponseBody::Tag::session_list},
      {"session_opened", ResponseBody::Tag::session_opened}, {"ack", ResponseBody::Tag::ack},
      {"block", ResponseBody::Tag::block}, {"block_list", ResponseBody::Tag::block_list},
      {"block_updated", ResponseBody::Tag::block_updated}, {"zone_claimed", ResponseBody::Tag::zone_claimed},
      {"message_sent", ResponseBody::Tag::message_sent}, {"handover_xml", ResponseBody::Tag::handover_xml},
      {"fleet_data", ResponseBody::Tag::fleet_data}, {"subscribe_ack", ResponseBody::Tag::subscribe_ack},
  }};
  const std::string tag = t->get<std::string>();
  ResponseBody out;
  bool known = false;
  for (auto [name, value] : kTags)
    if (name == tag) {
      out.tag = value;
      known = true;
    }
  // Must come before the switch, because out.tag holds no decoded value until a name has matched.
  if (!known) return std::unexpected(codec("unknown variant `" + tag + "`"));
  Reader r{*v, std::nullopt};
  switch (out.tag) {
    case ResponseBody::Tag::handshake_ack:
      // The cast loses nothing, since the reader has capped the value at 0xFFFF.
      out.handshake.accepted_version = static_cast<std::uint16_t>(r.unsigned_at_most("accepted_version", 0xFFFF));
      out.handshake.daemon_build = r.text("daemon_build");
      out.handshake.connection_id = r.uuid("connection_id");
      break;
    case ResponseBody::Tag::session_list:
      if (const Json* list = r.field("sessions")) {
        if (!list->is_array()) {
          r.error = codec("invalid type for `sessions`, expected a list");
          break;
        }
        // A bad element does not stop the loop: it adds a zero UUID and sets the error, and the
        // check after the switch then discards the whole list. Repeated ids are kept.
        for (const Json& id : *list) out.sessions.push_back(r.uuid_of(id, "sessions"));
      }
      break;
    case ResponseBody::Tag::session_opened:
      out.id = r.uuid("id");
      break;
    case ResponseBody::Tag::block:
      out.bytes = r.byte_string("block");
      break;
    case ResponseBody::Tag::block_list:
      out.bytes = r.byte_string("blocks");
      break;
    case ResponseBody::Tag::block_updated:
      out.id = r.uuid("id");
      out.text = r.text("new_state");
      break;
    case ResponseBody::Tag::zone_claimed:
      out.text = r.text("path");
      break;
    case ResponseBody::Tag::message_sent:
      out.text = r.text("id");
      break;
    case ResponseBody::Tag::handover_xml:
      out.text = r.text("xml");
      break;
    case ResponseBody::Tag::fleet_data:
      out.text = r.text("json_payload");
      break;
    case ResponseBody::Tag::ack:
    case ResponseBody::Tag::subscribe_ack:
      break;
  }
  // The single point where field errors surface; without it, placeholder values would be returned
  // as a successful response.
  if (r.error) return std::unexpected(*r.error);
  return out;
}

// Returns an error in either case: the one the daemon sent, or a Codec error saying why its body
// could not be read. A kind name outside the known set, such as "Nope", is a Codec error too.
ProtocolError decode_wire_error(std::string_view body) {
  auto v = zelk::json::from_cbor(body);
  if (!v) return codec(v.error().message);
  if (!v->is_object()) return codec("invalid type: expected a map");
  Reader r{*v, std::nullopt};
  const std::string kind = r.text("kind");
  const std::string message = r.text("message");
  if (r.error) return *r.error;
  auto k = kind_from_name(kind);
  if (!k) return codec("unknown variant `" + kind + "`");
  return {*k, message};
}

}  // namespace zelk_daemon_client
