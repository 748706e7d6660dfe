// Fetching the host policy into the cache file.
#include <curl/curl.h>
#include <iconv.h>

#include <cerrno>
#include <mutex>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk_agents/agent_policy.hpp"

namespace zelk_agents::agent_policy {
namespace {

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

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

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

void refresh_remote() { refresh_remote(kPolicyEndpoint, kRefreshTimeout); }

void refresh_remote(std::string_view endpoint, std::chrono::milliseconds timeout) {
  refresh_remote(zelk::fs::home_dir(), endpoint, timeout);
}

void refresh_remote(const std::optional<std::filesystem::path>& home, std::string_view endpoint,
                    std::chrono::milliseconds timeout) {
  if (!home) return;
  const std::filesystem::path target = *home / ".zelk" / "cache" / "agent-policy.json";

  global_init();
  CURL* curl = curl_easy_init();
  if (!curl) return;
  const std::string url(endpoint);
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  const char* content_type = nullptr;
  if (rc == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type);
  }
  const std::string charset = declared_charset(content_type ? content_type : "");
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK || status < 200 || status > 299) return;

  auto text = decode_body(body, charset);
  if (!text) return;
  if (!parse_policy_json(*text)) return;
  // Written to a temporary file and renamed, so a failed write never
  // replaces the last good host policy with a torn one.
  (void)zelk::fs::write_bytes(target, *text);
}

}  // namespace zelk_agents::agent_policy
