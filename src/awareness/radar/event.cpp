// The awareness event: its JSON form, its signing bytes and the check of its
// signature.

#include <array>
#include <span>

#include <fmt/format.h>

#include "awareness/radar/radar.hpp"
#include "zelk/crypto.hpp"
#include "zelk/json_record.hpp"
#include "zelk_attestation/signature.hpp"

namespace zelk::radar {

namespace {

// Converts awareness events to and from JSON and signs and checks them. The JSON form comes from
// one field table, used for reading and writing alike, while the signature covers a separate,
// hand-built byte string, so a new field has to be added in both places to be signed. Signing
// fills key_id, sig and pubkey from those bytes; verify_event rebuilds the bytes from the event
// and checks them with the key it carries. The names here are converted to Kind by position, so
// their order must follow the enum's values.
constexpr std::array<std::string_view, 8> kKindNames = {"started", "editing",   "intent",    "impact",
                                                        "zone",    "paused",    "abandoned", "committed"};

// Takes only the exact names of the table; the short words and loose spelling that parse_kind
// allows are not accepted in JSON.
Result<Kind> read_kind(const json::Node& node) {
  auto name = json::as_variant(node, std::span<const std::string_view>(kKindNames));
  if (!name) return std::unexpected(std::move(name.error()));
  for (std::size_t i = 0; i < kKindNames.size(); ++i)
    if (kKindNames[i] == *name) return static_cast<Kind>(i);
  return std::unexpected(json::invalid_value(node, "an event kind"));
}

struct KindJson {
  Json operator()(Kind k) const { return Json(std::string(kind_name(k))); }
};

const json::Record<Event>& event_record() {
  using json::Absent;
  using json::Need;
  // Built on the first call and shared afterwards; a function-local static is initialized once
  // even with several threads.
  static const json::Record<Event> record{
      {.type_name = "struct AwarenessEvent", .refuse_every_repeat = true},
      {json::field("id", &Event::id, json::as_text, Need::required),
       json::field("actor", &Event::actor, json::as_text, Need::required),
       json::field("is_agent", &Event::is_agent, json::as_bool),
       json::field("kind", &Event::kind, read_kind, Need::required, KindJson{}),
       json::field("repo", &Event::repo, json::as_text, Need::required),
       json::field("branch", &Event::branch, json::as_text, Need::required),
       json::nullable("file", &Event::file, json::as_text, json::AsJson{}, Absent::omitted),
       json::nullable("symbol", &Event::symbol, json::as_text, json::AsJson{}, Absent::omitted),
       json::nullable("intent", &Event::intent, json::as_text, json::AsJson{}, Absent::omitted),
       json::nullable("impact", &Event::impact, json::as_text, json::AsJson{}, Absent::omitted),
       json::field("ts", &Event::ts, json::as_u64, Need::required),
       json::nullable("key_id", &Event::key_id, json::as_text, json::AsJson{}, Absent::omitted),
       json::nullable("sig", &Event::sig, json::as_text, json::AsJson{}, Absent::omitted),
       json::nullable("pubkey", &Event::pubkey, json::as_text, json::AsJson{}, Absent::omitted),
       json::nullable("worktree", &Event::worktree, json::as_text, json::AsJson{}, Absent::omitted)}};
  return record;
}

// The string escaping of the signed bytes: the short escapes for the five
// usual control characters, \u00xx for the rest below U+0020, everything else
// (the slash, U+007F, non-ASCII) as its own bytes.
void put_string(std::string& out, std::string_view text) {
  out += '"';
  // Read as unsigned, since a byte such as 0xC3 would be negative in a signed char, pass the test
  // below 0x20 and be escaped.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        else out += static_cast<char>(c);
    }
  }
  out += '"';
}

void put_key(std::string& out, std::string_view key, bool first = false) {
  if (!first) out += ',';
  put_string(out, key);
  out += ':';
}

// An absent value is still written, as null, so absent and empty text give different signed bytes.
void put_optional(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  put_key(out, key);
  if (value) put_string(out, *value);
  else out += "null";
}

}  // namespace

// Indexes without a range check: the value must be one of the eight kinds.
std::string_view kind_name(Kind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

// For words typed by a person: " Edit\n" is lowercased and trimmed to "edit", which is no full
// name but an alias of Editing. Blank or unknown words give nullopt.
std::optional<Kind> parse_kind(std::string_view word) {
  std::string w;
  for (char c : word) w += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  const auto b = w.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return std::nullopt;
  // Both positions are inclusive, hence the + 1. The check above has ensured that a non-blank
  // character exists.
  w = w.substr(b, w.find_last_not_of(" \t\r\n\f\v") - b + 1);
  struct Alias {
    std::string_view word;
    Kind kind;
  };
  static constexpr Alias kAliases[] = {{"start", Kind::Started},   {"edit", Kind::Editing},
                                       {"claim", Kind::Zone},      {"pause", Kind::Paused},
                                       {"abandon", Kind::Abandoned}, {"commit", Kind::Committed}};
  for (std::size_t i = 0; i < kKindNames.size(); ++i)
    if (kKindNames[i] == w) return static_cast<Kind>(i);
  for (const auto& a : kAliases)
    if (a.word == w) return a.kind;
  return std::nullopt;
}

Json event_to_json(const Event& event) { return event_record().write(event); }
std::string event_line(const Event& event) { return json::dump(event_to_json(event)); }

Result<Event> read_event(const json::Node& node) { return event_record().read(node); }
Result<Event> read_event(const Json& value) { return read_event(json::from_json(value)); }

Result<Event> parse_event_line(std::string_view line) {
  auto node = json::parse_node(line);
  if (!node) return std::unexpected(std::move(node.error()));
  return read_event(*node);
}

// Signer and verifier must produce the same bytes, so the order, the spacing and the escapes are
// fixed here and not left to the JSON writer. Changing any of them makes existing signatures fail.
// key_id, sig and pubkey are left out, as they are filled in only after signing.
std::string signing_bytes(const Event& e) {
  std::string out = "{";
  put_key(out, "id", true);
  put_string(out, e.id);
  put_key(out, "actor");
  put_string(out, e.actor);
  put_key(out, "is_agent");
  out += e.is_agent ? "true" : "false";
  put_key(out, "kind");
  put_string(out, kind_name(e.kind));
  put_key(out, "repo");
  put_string(out, e.repo);
  put_key(out, "branch");
  put_string(out, e.branch);
  put_optional(out, "file", e.file);
  put_optional(out, "symbol", e.symbol);
  put_optional(out, "intent", e.intent);
  put_optional(out, "impact", e.impact);
  put_key(out, "ts");
  out += std::to_string(e.ts);
  // Unlike the four optional fields above, an absent worktree leaves no trace, not even null.
  if (e.worktree) {
    put_key(out, "worktree");
    put_string(out, *e.worktree);
  }
  out += '}';
  return out;
}

namespace {

std::string pubkey_text_of(const zelk_attestation::PublicKeyBytes& pk) {
  return crypto::base64url_encode(std::string_view(reinterpret_cast<const char*>(pk.data()), pk.size()));
}

}  // namespace

std::string pubkey_text(const zelk_attestation::SigningKey& key) { return pubkey_text_of(key.public_key()); }

// The event must be complete before this call: changing a signed field afterwards invalidates the
// signature. Signing again simply replaces the three fields, as they are not part of the signed
// bytes.
void sign_event(Event& event, const zelk_attestation::SigningKey& key) {
  const auto signature = key.sign(signing_bytes(event));
  event.key_id = key.key_id();
  event.sig = signature.to_b64();
  event.pubkey = pubkey_text(key);
}

// Key id and public key text are computed once here, so sign does not derive them again for every
// event.
EventSigner::EventSigner(const zelk_attestation::SigningKey& key)
    : signer_(std::make_unique<crypto::Ed25519Signer>(key.seed())), key_id_(key.key_id()), pubkey_(pubkey_text(key)) {}
EventSigner::EventSigner(const zelk_attestation::Seed& seed) : signer_(std::make_unique<crypto::Ed25519Signer>(seed)) {
  // With only a seed at hand, the public key comes from the signer, and the id and its text follow
  // from that.
  const zelk_attestation::PublicKeyBytes pk = signer_->public_key();
  key_id_ = zelk_attestation::key_id_of(pk);
  pubkey_ = pubkey_text_of(pk);
}
EventSigner::~EventSigner() = default;
// Moving hands over the signer, so a moved-from object must not sign.
EventSigner::EventSigner(EventSigner&&) noexcept = default;
EventSigner& EventSigner::operator=(EventSigner&&) noexcept = default;

void EventSigner::sign(Event& event) const {
  const zelk_attestation::SignatureBytes signature{signer_->sign(signing_bytes(event))};
  event.key_id = key_id_;
  event.sig = signature.to_b64();
  event.pubkey = pubkey_;
}

// Any missing or undecodable part gives false, without saying which. True means the event matches
// the key it carries; whose key that is has to be settled by the caller.
bool verify_event(const Event& event) {
  if (!event.key_id || !event.sig || !event.pubkey) return false;
  auto raw = crypto::base64url_decode_strict(*event.pubkey);
  // An Ed25519 public key is exactly 32 bytes.
  if (!raw || raw->size() != 32) return false;
  auto key = zelk_attestation::VerifyingKey::from_bytes(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(raw->data()), raw->size()));
  if (!key) return false;
  // key_id is not in the signed bytes, so it is tied to the key by this comparison instead.
  if (key->key_id() != *event.key_id) return false;
  auto signature = zelk_attestation::SignatureBytes::from_b64(*event.sig);
  if (!signature) return false;
  return key->verify(signing_bytes(event), *signature).has_value();
}

}  // namespace zelk::radar
