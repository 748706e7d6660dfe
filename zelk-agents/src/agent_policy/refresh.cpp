// Fetching the host policy into the cache file.
#include <iconv.h>

#include <cerrno>

#include "zelk/fs.hpp"
#include "zelk/http.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"
#include "zelk/text.hpp"
#include "zelk_agents/agent_policy.hpp"

namespace zelk_agents::agent_policy {
namespace {

// The charset parameter of a Content-Type value, lower-cased; empty when none.
std::string declared_charset(std::string_view content_type) {
  const std::string lowered = zelk::text::to_lower_ascii(content_type);
  const auto at = lowered.find("charset=");
  if (at == std::string::npos) return {};
  std::string_view value = std::string_view(lowered).substr(at + 8);
  value = value.substr(0, value.find(';'));
  value = zelk::text::trim_ascii(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return std::string(value);
}

// The body as UTF-8 text, decoded from the declared charset. An unknown
// charset is read as UTF-8; bytes that do not decode are replaced.
std::optional<std::string> decode_body(const std::string& body, const std::string& charset) {
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return zelk::json::utf8_lossy(body);
  iconv_t cd = ::iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return zelk::json::utf8_lossy(body);
  std::string out(body.size() * 4 + 16, '\0');
  char* in_ptr = const_cast<char*>(body.data());
  std::size_t in_left = body.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  const std::size_t rc = ::iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  ::iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1)) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace

zelk::Result<void> refresh_remote(const std::optional<std::filesystem::path>& home, std::string_view endpoint,
                                  std::chrono::milliseconds timeout) {
  if (!home) return {};
  const std::filesystem::path target = zelk::repo::HomeLayout(*home).agent_policy_cache();

  zelk::http::Request request;
  request.url = std::string(endpoint);
  request.timeout = timeout;
  request.connect_timeout = timeout;
  auto response = zelk::http::send(request);
  if (!response) return zelk::fail("fetch host policy: " + response.error().message);
  if (response->status < 200 || response->status > 299)
    return zelk::fail("fetch host policy: HTTP " + std::to_string(response->status));

  const std::string charset = declared_charset(response->content_type);
  const std::string& body = response->body;
  auto text = decode_body(body, charset);
  if (!text) return zelk::fail("fetch host policy: the body does not decode from " + charset);
  if (!parse_policy_json(*text)) return zelk::fail("fetch host policy: the answer is not a policy document");
  // Written to a temporary file and renamed, so a failed write never
  // replaces the last good host policy with a torn one.
  return zelk::fs::write_bytes(target, *text);
}

}  // namespace zelk_agents::agent_policy
