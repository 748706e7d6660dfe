// Session tokens (HS256 JSON Web Tokens), API tokens and password hashes.

#include <crypt.h>
#include <openssl/crypto.h>

#include <memory>

#include "host/host_service/host.hpp"
#include "zelk/crypto.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"

namespace zelk::host {

namespace {

// One table serves both directions, writing in `create_jwt` and reading in `verify_jwt`, so the
// two cannot drift apart. The order of the fields is their order in the payload, and reading fails
// when one is missing or has another type.
const json::Record<JwtClaims>& claims_record() {
  static const json::Record<JwtClaims> record{
      {.type_name = "struct JwtClaims"},
      {json::field("sub", &JwtClaims::sub, json::as_text, json::Need::required),
       json::field("login", &JwtClaims::login, json::as_text, json::Need::required),
       json::field("exp", &JwtClaims::exp, json::as_i64, json::Need::required),
       json::field("iat", &JwtClaims::iat, json::as_i64, json::Need::required)}};
  return record;
}

// Gives the raw MAC bytes, not hex. They may include NULs, so the string is built from pointer and
// size.
std::string signature(std::string_view secret, std::string_view signing_input) {
  const auto mac = crypto::hmac_sha256(secret, signing_input);
  return std::string(reinterpret_cast<const char*>(mac.data()), mac.size());
}

// Decodes one dot-separated part. Bad base64url, bad JSON and JSON that is not an object, such as
// `[]`, all give nothing.
std::optional<json::Node> object_part(std::string_view part) {
  auto bytes = crypto::base64url_decode_strict(part);
  if (!bytes) return std::nullopt;
  auto node = json::parse_node(*bytes);
  if (!node || node->kind != json::Node::Kind::Object) return std::nullopt;
  return std::move(*node);
}

}  // namespace

std::string create_jwt(std::string_view secret, const std::string& user_id, const std::string& username,
                       std::int64_t now) {
  // The values are matched by position, and `exp` and `iat` are both integers, so swapping them
  // would still compile.
  const JwtClaims claims{user_id, username, now + kSessionSeconds, now};
  // The signature covers the encoded text itself, which lets the verifier recompute it from the
  // token without writing the JSON again.
  const std::string input = crypto::base64url_encode(R"({"typ":"JWT","alg":"HS256"})") + "." +
                            crypto::base64url_encode(json::dump(claims_record().write(claims)));
  return input + "." + crypto::base64url_encode(signature(secret, input));
}

// The checks run from shape to algorithm to signature, and the payload is parsed only once the
// signature has matched. Every refusal gives the same empty result, so a caller cannot tell an
// expired token from a forged one.
std::optional<JwtClaims> verify_jwt(std::string_view secret, std::string_view token, std::int64_t now) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = token.find('.', first + 1);
  // Exactly two dots are allowed: `a.b` and `a.b.c.d` are both refused.
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return std::nullopt;
  // The algorithm is fixed: a header naming any other (none, HS512, RS256)
  // is refused before the signature is looked at.
  auto header = object_part(token.substr(0, first));
  if (!header) return std::nullopt;
  const json::Node* alg = header->find("alg");
  if (!alg || alg->kind != json::Node::Kind::String || alg->s != "HS256") return std::nullopt;
  auto sig = crypto::base64url_decode_strict(token.substr(second + 1));
  if (!sig) return std::nullopt;
  // Everything before the second dot, the first dot included, is what `create_jwt` signed.
  const std::string expected = signature(secret, token.substr(0, second));
  // The sizes must agree first, because the comparison reads `expected.size()` bytes from both
  // sides. `CRYPTO_memcmp` takes the same time wherever the bytes differ.
  if (sig->size() != expected.size() || CRYPTO_memcmp(sig->data(), expected.data(), expected.size()) != 0)
    return std::nullopt;
  // For `a.bcd.e` the dots are at 1 and 5, so this takes 3 characters from index 2: `bcd`.
  auto payload = object_part(token.substr(first + 1, second - first - 1));
  if (!payload) return std::nullopt;
  // No audience is configured, so a token meant for one is not for us.
  if (payload->find("aud")) return std::nullopt;
  auto claims = claims_record().read(*payload);
  if (!claims) return std::nullopt;
  // A token exactly `kSessionLeeway` past its end still passes. Taking the leeway from `now`
  // instead of adding it to `exp` avoids overflow when `exp` is huge.
  if (claims->exp < now - kSessionLeeway) return std::nullopt;
  return std::move(*claims);
}

std::string generate_api_token() { return "zelk_" + crypto::hex_encode(crypto::random_bytes(24)); }

// No salt is used, so equal tokens give equal digests and a stored one can be found by its value.
std::string hash_api_token(std::string_view token) { return crypto::sha256_hex(token); }

Result<std::string> hash_password(std::string_view password, int cost) {
  // crypt(3) reads a C string: a password with a NUL in it would be cut
  // short there, so it is refused rather than silently weakened.
  if (password.find('\0') != std::string_view::npos) return fail("password holds a NUL byte");
  const std::string salt = crypto::random_bytes(16);
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), salt.data(), static_cast<int>(salt.size()),
                        setting, sizeof setting))
    return fail("bcrypt: cannot make a salt");
  // The work area is large, so it lives on the heap; `make_unique` also zeroes it, which `crypt_r`
  // needs before its first use.
  auto data = std::make_unique<crypt_data>();
  const std::string pw(password);
  const char* out = crypt_r(pw.c_str(), setting, data.get());
  // Failure shows as null or as a text beginning with `*`, depending on how the library was built.
  if (!out || out[0] == '*') return fail("bcrypt: hashing failed");
  // `out` points into `data`, so the hash must be copied before the wipe.
  std::string hash(out);
  crypto::wipe(data.get(), sizeof(crypt_data));
  return hash;
}

namespace {

bool is_bcrypt_hash(std::string_view s) {
  if (s.size() != 60 || s[0] != '$' || s[1] != '2' || s[3] != '$' || s[6] != '$') return false;
  if (s[2] != 'a' && s[2] != 'b' && s[2] != 'x' && s[2] != 'y') return false;
  if (s[4] < '0' || s[4] > '3' || s[5] < '0' || s[5] > '9') return false;
  // `$2b$12$` gives 12. The digit test alone would let 00 to 39 through, hence the range check
  // after it.
  const int cost = (s[4] - '0') * 10 + (s[5] - '0');
  if (cost < 4 || cost > 31) return false;
  for (char c : s.substr(7)) {
    const bool ok = c == '.' || c == '/' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Result<bool> verify_password(std::string_view password, std::string_view stored) {
  if (!is_bcrypt_hash(stored)) return fail("the stored password hash is not a bcrypt hash");
  // `hash_password` refuses such passwords, so none of its hashes can belong to one: a plain
  // mismatch, not an error.
  if (password.find('\0') != std::string_view::npos) return false;
  auto data = std::make_unique<crypt_data>();
  const std::string pw(password);
  const std::string setting(stored);
  // The stored hash serves as the setting: bcrypt takes version, cost and salt from its start, so
  // the same password yields the same 60 characters.
  const char* out = crypt_r(pw.c_str(), setting.c_str(), data.get());
  if (!out || out[0] == '*') return fail("bcrypt: cannot check against the stored hash");
  const std::string_view got(out);
  // `got` is a view into `data`, so the comparison has to come before the wipe.
  const bool match = got.size() == stored.size() && CRYPTO_memcmp(got.data(), stored.data(), stored.size()) == 0;
  crypto::wipe(data.get(), sizeof(crypt_data));
  return match;
}

}  // namespace zelk::host
