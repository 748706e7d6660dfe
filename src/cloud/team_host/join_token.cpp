/*
 * Turns a join token into one line of text and back. encode wraps the three strings in JSON and
 * then base64; decode peels the layers off in the opposite order and stops with an error at the
 * first one that does not hold.
 */
#include "cloud/team_host/join_token.hpp"

#include <array>

#include "zelk/crypto.hpp"
#include "zelk/json.hpp"

namespace zelk::team_host {

std::string JoinToken::encode() const {
  Json j = Json::object();
  j["url"] = url;
  j["code"] = code;
  j["fp"] = fp;
  return crypto::base64url_encode(json::dump(j));
}

Result<JoinToken> JoinToken::decode(std::string_view text) {
  auto bytes = crypto::base64url_decode_strict(text);
  if (!bytes) return std::unexpected(bytes.error());
  if (!json::is_valid_utf8(*bytes)) return fail("the token is not UTF-8");
  auto value = json::parse(*bytes);
  if (!value) return fail("the token is not JSON: " + value.error().message);
  if (!value->is_object()) return fail("the token is not a JSON object");
  JoinToken token;
  // Pairing each key with the field it fills lets one loop check and copy all three. Other members
  // are ignored, and an empty string passes.
  std::array<std::pair<const char*, std::string*>, 3> members = {
      {{"url", &token.url}, {"code", &token.code}, {"fp", &token.fp}}};
  for (auto& [key, into] : members) {
    auto it = value->find(key);
    if (it == value->end()) return fail(std::string("missing field `") + key + "`");
    if (!it->is_string()) return fail(std::string("invalid type for `") + key + "`, expected a string");
    *into = it->get<std::string>();
  }
  return token;
}

}  // namespace zelk::team_host
