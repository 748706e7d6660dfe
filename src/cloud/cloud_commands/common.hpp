#pragma once
// What the cloud-side commands share: the address and token, the client,
// reading members of a reply with their defaults, and column layout.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_commands/cloud_commands.hpp"
#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "cloud/cloud_request/cloud_request.hpp"
#include "zelk/json.hpp"

namespace zelk::cloud_commands::detail {

struct Session {
  std::string base;  // no trailing "/"
  std::string token;
  cloud_endpoint::CloudClient client;
};
// The address, token and client from the global configuration and the
// context; kNoToken without a token.
Result<Session> session(const repo::Context& context);

bool blank(std::string_view text);
// The member as text when it is one, else `fallback`; shown() applied.
std::string text_or(const Json& object, std::string_view key, std::string_view fallback);
// The member as a signed 64-bit integer when it is one that fits, else 0.
std::int64_t int_or_zero(const Json& object, std::string_view key);
std::optional<std::int64_t> int_of(const Json& object, std::string_view key);
bool bool_or_false(const Json& object, std::string_view key);
// The first `n` characters (whole characters, not bytes).
std::string first_chars(std::string_view text, std::size_t n);
// Padded with blanks to `width` characters on the right (left-aligned) or the left.
std::string pad(std::string_view text, std::size_t width);
std::string pad_left(std::string_view text, std::size_t width);
// The reply pretty-printed and a line break.
void print_pretty(std::ostream& out, const Json& reply);

}  // namespace zelk::cloud_commands::detail
