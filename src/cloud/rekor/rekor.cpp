/*
 * Publishes signed artifact digests to a Rekor log and checks later that the log still holds the
 * same data. Publishing hashes the artifact, builds the entry, posts it and reduces the answer to
 * a reference. Verifying goes the other way: it fetches the entry by that reference and compares
 * index, digest and signature. Both go through one exchange step, which sorts failures into
 * network, status and parse errors, while a readable answer that disagrees becomes a mismatch. No
 * state is kept between calls, so the reference has to carry all that a later check needs, apart
 * from the signature.
 */
#include "cloud/rekor/rekor.hpp"

#include <fmt/format.h>

#include <chrono>
#include <limits>

#include "zelk/crypto.hpp"
#include "zelk/http.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"

namespace zelk::rekor {
namespace {

constexpr std::chrono::seconds kTimeout{30};

std::string trimmed_base(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

// Leaves the status at 0; exchange fills it in for the one kind whose message prints it.
RekorError err(RekorError::Kind kind, std::string detail) { return RekorError{kind, std::move(detail), 0}; }

// The answer to a request: transport and unreadable bodies are network
// errors, a status outside 2xx a status error with the body, then JSON.
RekorResult<Json> exchange(const http::Request& request) {
  auto response = http::send(request);
  if (!response) return std::unexpected(err(RekorError::Kind::Network, response.error().message));
  if (response->status < 200 || response->status > 299) {
    RekorError e = err(RekorError::Kind::Status, response->body);
    e.status = response->status;
    return std::unexpected(std::move(e));
  }
  auto doc = json::parse(response->body);
  if (!doc) return std::unexpected(err(RekorError::Kind::Parse, doc.error().message));
  return std::move(*doc);
}

// Canonical standard base64: decodes, and encodes back to the same text.
std::optional<std::string> decode_canonical_b64(const std::string& text, std::string& why) {
  auto bytes = crypto::base64_decode(text);
  if (!bytes) {
    why = bytes.error().message;
    return std::nullopt;
  }
  // Encoding again catches text that the decoder lets through but the encoder would not write, so
  // each byte string has one accepted spelling.
  if (crypto::base64_encode(*bytes) != text) {
    why = "invalid padding";
    return std::nullopt;
  }
  return std::move(*bytes);
}

}  // namespace

// Uses the four member names that read_entry_ref requires; a name changed here must be changed
// there too, or stored references can no longer be read.
Json RekorEntryRef::to_json() const {
  Json j = Json::object();
  j["uuid"] = uuid;
  j["log_index"] = log_index;
  j["rekor_url"] = rekor_url;
  j["sha256_hex"] = sha256_hex;
  return j;
}

std::string RekorError::message() const {
  switch (kind) {
    case Kind::Build: return "build entry: " + detail;
    case Kind::Network: return "network: " + detail;
    case Kind::Status: return fmt::format("rekor {}: {}", status, detail);
    case Kind::Parse: return "parse rekor response: " + detail;
    case Kind::Mismatch: return "rekor entry does not match expected: " + detail;
  }
  // Reached only if kind holds a value outside the enumeration, as each named kind returns above.
  return detail;
}

std::string sha256_hex(std::string_view bytes) { return crypto::sha256_hex(bytes); }

std::string public_key_pem(const std::array<std::uint8_t, 32>& public_key) {
  static constexpr unsigned char kPrefix[12] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                                0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
  std::string der(reinterpret_cast<const char*>(kPrefix), sizeof kPrefix);
  der.append(reinterpret_cast<const char*>(public_key.data()), public_key.size());
  // The 12 prefix bytes and the 32 key bytes make 44, which encode to 60 characters. The loop
  // below breaks at 64, so the key fits on one line.
  const std::string b64 = crypto::base64_encode(der);
  std::string pem = "-----BEGIN PUBLIC KEY-----\n";
  for (std::size_t i = 0; i < b64.size(); i += 64) pem += b64.substr(i, 64) + "\n";
  pem += "-----END PUBLIC KEY-----\n";
  return pem;
}

// Takes the signature as base64 already and inserts it unchanged, whereas the raw key is encoded
// here. Children are finished before they are moved into their parent, because the local variables
// are empty shells afterwards.
std::string hashedrekord_body(std::string_view artifact_sha256_hex, std::string_view signature_b64,
                              const std::array<std::uint8_t, 32>& public_key) {
  Json hash = Json::object();
  hash["algorithm"] = "sha256";
  hash["value"] = std::string(artifact_sha256_hex);
  Json data = Json::object();
  data["hash"] = std::move(hash);
  Json key = Json::object();
  // The whole PEM text is encoded again, so a reader has to decode once to get the PEM and once
  // more to get the key bytes.
  key["content"] = crypto::base64_encode(public_key_pem(public_key));
  Json signature = Json::object();
  signature["content"] = std::string(signature_b64);
  signature["publicKey"] = std::move(key);
  Json spec = Json::object();
  spec["data"] = std::move(data);
  spec["signature"] = std::move(signature);
  // Members are written in the order they are inserted, so moving these lines changes the text
  // that is sent.
  Json body = Json::object();
  body["kind"] = "hashedrekord";
  body["apiVersion"] = "0.0.1";
  body["spec"] = std::move(spec);
  return json::dump(body);
}

RekorResult<RekorEntryRef> publish_hashedrekord(std::string_view base_url, std::string_view artifact,
                                                std::string_view signature_b64,
                                                const std::array<std::uint8_t, 32>& public_key) {
  // Computed once and used for both the entry and the returned reference, so a later check
  // compares against the digest that was sent.
  const std::string digest = sha256_hex(artifact);
  http::Request request;
  request.method = "POST";
  request.url = trimmed_base(base_url) + "/api/v1/log/entries";
  request.headers.push_back({"content-type", "application/json", false});
  request.body = hashedrekord_body(digest, signature_b64, public_key);
  request.timeout = kTimeout;
  auto doc = exchange(request);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return std::unexpected(err(RekorError::Kind::Parse, "response is not an object"));
  // Has to come before begin() is read, as an empty object has no first member.
  if (doc->empty()) return std::unexpected(err(RekorError::Kind::Parse, "response object is empty"));
  // The answer maps the entry's uuid to its data: {"u1":{"logIndex":12}} gives uuid "u1" and index
  // 12. Further members are ignored.
  const auto first = doc->begin();
  std::optional<std::int64_t> index;
  // An index that is not a JSON integer, such as 12.0 or "12", is treated like a missing one.
  if (first.value().is_object() && first.value().contains("logIndex")) index = json::int64_of(first.value()["logIndex"]);
  if (!index) return std::unexpected(err(RekorError::Kind::Parse, "missing logIndex"));
  // Keeps the base as it was passed, trailing slashes included; verify_inclusion trims it again
  // when it builds its address.
  return RekorEntryRef{first.key(), *index, std::string(base_url), digest};
}

// Checks from the outside in and stops at the first failure, so an entry with both a wrong index
// and a wrong digest reports the index. An unreadable shape is a parse error, a readable value
// that differs is a mismatch.
RekorResult<void> verify_fetched_entry(const Json& response, const RekorEntryRef& entry,
                                       std::string_view signature_b64) {
  using K = RekorError::Kind;
  if (!response.is_object()) return std::unexpected(err(K::Parse, "response is not an object"));
  const auto found = response.find(entry.uuid);
  if (found == response.end()) {
    return std::unexpected(err(K::Mismatch, fmt::format("uuid {} not in response", entry.uuid)));
  }
  const Json& logged = *found;
  std::optional<std::int64_t> index;
  if (logged.is_object() && logged.contains("logIndex")) index = json::int64_of(logged["logIndex"]);
  if (!index) return std::unexpected(err(K::Parse, "missing logIndex"));
  if (*index != entry.log_index) {
    return std::unexpected(err(K::Mismatch, fmt::format("logIndex {} != expected {}", *index, entry.log_index)));
  }
  // The value is known to be an object here, since otherwise no index would have been found above.
  if (!logged.contains("body") || !logged["body"].is_string()) {
    return std::unexpected(err(K::Parse, "missing body"));
  }
  std::string why;
  auto bytes = decode_canonical_b64(logged["body"].get<std::string>(), why);
  if (!bytes) return std::unexpected(err(K::Parse, fmt::format("body b64: {}", why)));
  auto body = json::parse(*bytes);
  if (!body) return std::unexpected(err(K::Parse, fmt::format("body json: {}", body.error().message)));
  static const Json::json_pointer kHash("/spec/data/hash/value");
  static const Json::json_pointer kSig("/spec/signature/content");
  // contains follows the whole path and answers false at a missing step, so the at() calls do not
  // throw.
  if (!body->contains(kHash) || !body->at(kHash).is_string()) {
    return std::unexpected(err(K::Parse, "body missing spec.data.hash.value"));
  }
  const std::string hash = body->at(kHash).get<std::string>();
  // Compared as text, so the same digest in upper-case hex counts as a mismatch.
  if (hash != entry.sha256_hex) {
    return std::unexpected(err(K::Mismatch, fmt::format("logged hash {} != expected {}", hash, entry.sha256_hex)));
  }
  if (!body->contains(kSig) || !body->at(kSig).is_string()) {
    return std::unexpected(err(K::Parse, "body missing spec.signature.content"));
  }
  // Compares the base64 text, not the decoded bytes: "c2ln=" does not match a logged "c2ln".
  if (body->at(kSig).get<std::string>() != signature_b64) {
    return std::unexpected(err(K::Mismatch, "logged signature differs from expected"));
  }
  return {};
}

RekorResult<void> verify_inclusion(const RekorEntryRef& entry, std::string_view signature_b64) {
  http::Request request;
  // The uuid comes from a block file: encoded, it names one entry and no other path.
  request.url = trimmed_base(entry.rekor_url) + "/api/v1/log/entries/" + http::percent_encode_unreserved(entry.uuid);
  request.timeout = kTimeout;
  auto doc = exchange(request);
  // Transport, status and parse failures pass through unchanged, so the caller can tell an
  // unreachable log from an entry that differs.
  if (!doc) return std::unexpected(doc.error());
  return verify_fetched_entry(*doc, entry, signature_b64);
}

Result<RekorEntryRef> read_entry_ref(std::string_view text) {
  // The table of fields is built on the first call and shared by later ones; as a static local its
  // construction is thread-safe.
  static const json::Record<RekorEntryRef> record{
      {.type_name = "struct RekorEntryRef"},
      {json::field("uuid", &RekorEntryRef::uuid, json::as_text, json::Need::required),
       json::field("log_index", &RekorEntryRef::log_index, json::as_i64, json::Need::required),
       json::field("rekor_url", &RekorEntryRef::rekor_url, json::as_text, json::Need::required),
       json::field("sha256_hex", &RekorEntryRef::sha256_hex, json::as_text, json::Need::required)}};
  auto node = json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  return record.read(*node);
}

}  // namespace zelk::rekor
