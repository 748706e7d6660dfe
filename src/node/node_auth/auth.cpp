/*
 * Turns a CapabilityToken into signed text and back, and pulls such text out of an Authorization
 * header value. Issuing writes the struct through one record table, signs the resulting JSON bytes
 * and joins the parts with dots. Parsing runs the same path backwards and checks the signature on
 * the decoded bytes before it reads them as JSON. The record table is the one piece both
 * directions share, so a change to it alters what is issued and what is accepted.
 */
#include "node/node_auth/auth.hpp"

#include <nlohmann/json.hpp>

#include "zelk/crypto.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"
#include "zelk/text.hpp"

namespace zelk::node_auth {

namespace {

constexpr std::string_view kPrefix = "zelkcap1";

// The order of the fields is the order of the keys in the issued payload, which the tests compare
// byte for byte. The table is built once, on first use.
const json::Record<CapabilityToken>& token_record() {
  static const json::Record<CapabilityToken> record{
      {.type_name = "struct CapabilityToken"},
      {json::field("schema_version", &CapabilityToken::schema_version, json::as_u32, json::Need::required),
       json::field("repo_id", &CapabilityToken::repo_id, json::as_text, json::Need::required),
       json::field("caps", &CapabilityToken::caps, json::text_list, json::Need::required),
       json::field("iat", &CapabilityToken::iat, json::as_i64, json::Need::required),
       json::field("exp", &CapabilityToken::exp, json::as_i64, json::Need::required),
       json::field("issuer", &CapabilityToken::issuer, json::as_text, json::Need::required)}};
  return record;
}

// Only `value` is folded, and only for ASCII letters, so `lower_prefix` must already be in lower
// case.
bool prefix_ci(std::string_view value, std::string_view lower_prefix) {
  if (value.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = value[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

}  // namespace

Result<std::string> CapabilityToken::issue(CapabilityToken token, const zelk_attestation::SigningKey& key) {
  // Whatever the caller put in `issuer` is replaced, because parse_and_verify refuses a token
  // whose issuer is not the verifying key's id.
  token.issuer = key.key_id();
  std::string payload;
  try {
    payload = json::dump(token_record().write(token));
  } catch (const std::exception& e) {
    return fail(std::string("encode token payload: ") + e.what());
  }
  auto sig = key.sign(payload);
  std::string sig_bytes(reinterpret_cast<const char*>(sig.bytes.data()), sig.bytes.size());
  return std::string(kPrefix) + "." + crypto::base64url_encode(payload) + "." + crypto::base64url_encode(sig_bytes);
}

Result<CapabilityToken> CapabilityToken::parse_and_verify(std::string_view text,
                                                          const zelk_attestation::VerifyingKey& key) {
  text = ::zelk::text::trim_ascii(text);
  auto dot = text.find('.');
  // Without a dot the prefix is the whole text: "nodots" is reported as a bad prefix, while a bare
  // "zelkcap1" gets past this test and fails on the missing payload.
  std::string_view prefix = text.substr(0, dot);
  if (prefix != kPrefix) return fail("not an Zelk capability token (bad prefix '" + std::string(prefix) + "')");
  if (dot == std::string_view::npos) return fail("token missing payload segment");
  std::string_view rest = text.substr(dot + 1);
  // Only the first dot of the rest splits it. A further ".x" stays in the signature part and makes
  // its decoding fail.
  auto dot2 = rest.find('.');
  if (dot2 == std::string_view::npos) return fail("token missing signature segment");
  auto payload = crypto::base64url_decode_strict(rest.substr(0, dot2));
  if (!payload) return fail("token payload not base64url: " + payload.error().message);
  auto sig = crypto::base64url_decode_strict(rest.substr(dot2 + 1));
  if (!sig) return fail("token signature not base64url: " + sig.error().message);
  // The copy below is bounded only by the decoded length, so this test has to come first.
  if (sig->size() != 64) return fail("token signature is not 64 bytes");
  zelk_attestation::SignatureBytes sb;
  std::copy(sig->begin(), sig->end(), reinterpret_cast<char*>(sb.bytes.data()));
  // The signature covers the payload bytes as received, not a re-encoded struct, so unknown keys
  // or another key order do not break it.
  if (!key.verify(*payload, sb)) return fail("token signature does not verify");
  auto node = json::parse_node(*payload);
  if (!node) return fail("decode token payload: " + node.error().message);
  auto token = token_record().read(*node);
  if (!token) return fail("decode token payload: " + token.error().message);
  // A valid signature alone does not settle this, since the key can sign JSON that names another
  // issuer.
  if (token->issuer != key.key_id())
    return fail("token issuer " + token->issuer + " does not match node key " + key.key_id());
  return token;
}

bool CapabilityToken::has_cap(std::string_view word) const {
  for (const auto& c : caps)
    if (c == word) return true;
  return false;
}

// Push implies read: (true, false) gives {"read", "push"}.
std::vector<std::string> normalize_caps(bool push, bool read) {
  std::vector<std::string> caps;
  if (push || read) caps.emplace_back("read");
  if (push) caps.emplace_back("push");
  return caps;
}

std::optional<std::string> token_from_authorization(std::string_view value) {
  value = ::zelk::text::trim_ascii(value);
  // The seven characters include the space, so "Bearerabc" does not match. Trimming has already
  // cut "Bearer   " down to six characters, which gives nothing too.
  if (value.size() >= 7 && prefix_ci(value, "bearer ")) {
    std::string_view token = ::zelk::text::trim_ascii(value.substr(7));
    if (token.empty()) return std::nullopt;
    return std::string(token);
  }
  if (value.size() >= 6 && prefix_ci(value, "basic ")) {
    std::string_view encoded = ::zelk::text::trim_ascii(value.substr(6));
    // Padding is required in this form.
    if (encoded.size() % 4 != 0) return std::nullopt;
    auto decoded = crypto::base64_decode(encoded);
    if (!decoded || !json::is_valid_utf8(*decoded)) return std::nullopt;
    // This view points into `decoded`, so each result is copied into a string before returning.
    std::string_view creds = *decoded;
    // The first colon splits, so a password may hold more of them: "u:a:b" gives "a:b". For "tok:"
    // the colon is at 3 and nothing follows it, so the user name "tok" is used; ":" alone gives
    // nothing.
    auto colon = creds.find(':');
    if (colon == std::string_view::npos) {
      if (creds.empty()) return std::nullopt;
      return std::string(creds);
    }
    if (colon + 1 < creds.size()) return std::string(creds.substr(colon + 1));
    if (colon > 0) return std::string(creds.substr(0, colon));
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace zelk::node_auth
