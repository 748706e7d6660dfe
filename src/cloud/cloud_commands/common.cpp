/*
 * Turns configuration into a ready session and turns loosely shaped replies into printable text. A
 * command first obtains its session, whose base has no trailing slash so that paths can be
 * appended directly, and then reads reply members through helpers that replace a missing or
 * wrongly typed value by a default. Text read this way has its control characters replaced before
 * the layout helpers measure it in UTF-8 characters. No state is shared between calls.
 */
#include "cloud/cloud_commands/common.hpp"

#include "config/config.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::cloud_commands {

std::string safe_id(std::string_view id) {
  std::string out;
  for (char c : id) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up match no range, so non-ASCII characters vanish whole. "../../t-1" becomes
    // "t-1"; the result can be empty, which callers have to check.
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' || c == '_')
      out.push_back(c);
  }
  return out;
}

std::string truncate(std::string_view text, std::size_t max) { return text::shortened(text, max); }

std::string shown(std::string_view text) { return text::controls_replaced(text); }

namespace detail {

Result<Session> session(const repo::Context& context) {
  const config::ZelkConfig cfg = config::ConfigDerudur::load(context);
  cloud_request::CloudCreds creds;
  ZELK_TAKE(creds, cloud_request::recall_cloud_creds(context, cfg));
  std::string base = creds.base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return Session{std::move(base), std::move(creds.token), cloud_endpoint::cloud_http_client(cfg, context)};
}

bool blank(std::string_view text) { return text::trim(text).empty(); }

std::string text_or(const Json& object, std::string_view key, std::string_view fallback) {
  auto t = json::string_member(object, key);
  return t ? shown(*t) : std::string(fallback);
}

std::optional<std::int64_t> int_of(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return json::int64_of(*it);
}

std::int64_t int_or_zero(const Json& object, std::string_view key) { return int_of(object, key).value_or(0); }

bool bool_or_false(const Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  // Steps over whole UTF-8 characters and stops early when the text is shorter than `n`. No
  // ellipsis is added.
  for (std::size_t i = 0; i < n && at < text.size(); ++i) at = text::utf8_next(text, at);
  return std::string(text.substr(0, at));
}

namespace {
std::size_t chars(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size(); at = text::utf8_next(text, at)) ++n;
  return n;
}
}  // namespace

std::string pad(std::string_view text, std::size_t width) {
  std::string out(text);
  // Counts characters, not bytes: "critica…" has 10 bytes but fills 8 columns. Text wider than
  // `width` is kept whole.
  for (std::size_t n = chars(text); n < width; ++n) out.push_back(' ');
  return out;
}

std::string pad_left(std::string_view text, std::size_t width) {
  const std::size_t n = chars(text);
  // The comparison keeps the unsigned subtraction from wrapping round when the text is wider than
  // the column.
  return std::string(n < width ? width - n : 0, ' ') + std::string(text);
}

void print_pretty(std::ostream& out, const Json& reply) {
  out << json::dump_pretty(reply) << "\n";
  out.flush();
}

}  // namespace detail

}  // namespace zelk::cloud_commands
