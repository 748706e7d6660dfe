#include "cloud/team_host/join_token.hpp"

#include <array>
#include <cstdint>

#include "zelk/json.hpp"

namespace zelk::team_host {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int digit(char c) {
  auto at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

Result<std::string> decode_base64url(std::string_view text) {
  if (text.size() % 4 == 1) return fail("not base64: a lone final digit");
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int d = digit(c);
    if (d < 0) return fail("not URL-safe base64 without padding");
    acc = (acc << 6) | static_cast<std::uint32_t>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // The bits left over must be zero, or the text has another encoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return fail("not canonical base64");
  return out;
}

}  // namespace

std::string JoinToken::encode() const {
  Json j = Json::object();
  j["url"] = url;
  j["code"] = code;
  j["fp"] = fp;
  const std::string bytes = json::dump(j);
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 63]);
  return out;
}

Result<JoinToken> JoinToken::decode(std::string_view text) {
  auto bytes = decode_base64url(text);
  if (!bytes) return std::unexpected(bytes.error());
  if (!json::is_valid_utf8(*bytes)) return fail("the token is not UTF-8");
  auto value = json::parse(*bytes);
  if (!value) return fail("the token is not JSON: " + value.error().message);
  if (!value->is_object()) return fail("the token is not a JSON object");
  JoinToken token;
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
